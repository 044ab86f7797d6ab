#include "chorus/RemoteControl.h"

#include "chorus/MainForm.h"

#include "remote/PresetMenu.h"
#include "remote/Tray.h"

#include <QAction>
#include <QCheckBox>
#include <QStringList>
#include <QScrollBar>
#include <QSignalBlocker>

#include <array>

namespace chorus {

RemoteControl::RemoteControl(TForm1& form)
    : form_(form), service_(remote::BusNames::forProgram(QStringLiteral("Harmonette")), remoteVerbs(),
                       [this](const remote::Command& command) { return run(command); })
{
    form_.setOutputGate(&gate_);
}

RemoteControl::~RemoteControl()
{
    form_.setOutputGate(nullptr);
}

bool RemoteControl::offer(std::optional<QDBusConnection> bus)
{
    return service_.start(std::move(bus));
}

std::string RemoteControl::run(const remote::Command& command)
{
    return carryOut(command, *this);
}

namespace {

std::array<QScrollBar*, 4> barsOf(const TForm1& form)
{
    return {form.ScrollBar1, form.ScrollBar2, form.ScrollBar3, form.ScrollBar4};
}

std::array<QCheckBox*, 4> boxesOf(const TForm1& form)
{
    return {form.CheckBox1, form.CheckBox2, form.CheckBox3, form.CheckBox4};
}

}  // namespace

void RemoteControl::setVoices(const std::vector<int>& positions)
{
    const auto bars = barsOf(form_);
    const auto boxes = boxesOf(form_);
    for (std::size_t n = 0; n < bars.size(); ++n) {
        // As a move of the slider: its scroll handler sizes the picture.
        if (n < positions.size())
            bars[n]->setValue(positions[n]);
        boxes[n]->setChecked(n < positions.size());
    }
}

QString trayToolTip(const TForm1& form, const remote::PresetMenu& presets, const live::OutputGate& gate)
{
    const PresetSetting now = presetOf(form);
    const remote::Preset* current = presets.presets().find(presets.currentName());
    QString state;
    if (!presets.currentName().empty() && current && readPresetSetting(current->setting) == now) {
        state = QString::fromStdString(current->name);
    } else {
        QStringList voices;
        for (std::size_t i = 0; i < now.positions.size(); ++i)
            if (now.ticked[i])
                voices << QString::number(now.positions[i]);
        state = voices.isEmpty() ? QStringLiteral("no voices") : QStringLiteral("voices ") + voices.join(u' ');
    }
    return remote::trayToolTip(QStringLiteral("Harmonette"), state, gate);
}

PresetSetting presetOf(const TForm1& form)
{
    PresetSetting setting;
    const auto bars = barsOf(form);
    const auto boxes = boxesOf(form);
    for (std::size_t n = 0; n < bars.size(); ++n) {
        setting.positions[n] = bars[n]->value();
        setting.ticked[n] = boxes[n]->isChecked();
    }
    return setting;
}

void applyPreset(TForm1& form, const PresetSetting& setting)
{
    const auto bars = barsOf(form);
    const auto boxes = boxesOf(form);
    for (std::size_t n = 0; n < bars.size(); ++n) {
        bars[n]->setValue(setting.positions[n]);
        boxes[n]->setChecked(setting.ticked[n]);
    }
}

void RemoteControl::offerInMenu()
{
    muteEntry_ = new QAction(QStringLiteral("Mute"), &form_);
    muteEntry_->setCheckable(true);
    QObject::connect(muteEntry_, &QAction::toggled, &form_, [this](bool on) {
        gate_.setMuted(on);
        gateChanged();
    });
    form_.addAction(muteEntry_);
    form_.setContextMenuPolicy(Qt::ActionsContextMenu);
    gateChanged();
}

void RemoteControl::gateChanged()
{
    if (muteEntry_) {
        const QSignalBlocker quiet(muteEntry_);
        muteEntry_->setChecked(gate_.muted());
    }
    if (changed_)
        changed_();
}

bool RemoteControl::recallPreset(const std::string& name)
{
    return recall_ && recall_(name);
}

void RemoteControl::showWindow()
{
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

bool RemoteControl::closed() const
{
    return form_.closing();
}

}  // namespace chorus
