/*
 * Joins remote commands, presets and the tray tooltip to the sliders and check boxes of the chorus
 * window. A checked command enters at carryOutChecked and goes to carryOut with this object as its
 * target, which can call back into setVoices. Presets take their own path: presetOf reads the
 * controls into a setting and applyPreset writes one back. The widgets themselves hold the state,
 * so nothing is cached here.
 */
#include "chorus/RemoteControl.h"

#include "chorus/MainForm.h"

#include "remote/PresetMenu.h"
#include "remote/Tray.h"

#include <QCheckBox>
#include <QStringList>
#include <QScrollBar>

#include <array>

namespace chorus {

RemoteControl::RemoteControl(TForm1& form)
    : remote::WindowControl(form, QStringLiteral("Harmonette"), remoteVerbs(), false), form_(form)
{
    form_.setOutputGate(&outputGate());
}

RemoteControl::~RemoteControl()
{
    // The form outlives this object, so the gate pointer handed over in the constructor has to be
    // taken back here.
    form_.setOutputGate(nullptr);
}

std::string RemoteControl::carryOutChecked(const remote::Command& command)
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
    // With {80, 120} the first two sliders go to 80 and 120 and are ticked, and the other two are
    // just unticked. Entries past the fourth are ignored.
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
    // Settings are compared as parsed values; one that does not parse compares unequal. Moving a
    // slider after a recall thus replaces the name with, say, "voices 80 120".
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

bool RemoteControl::closed() const
{
    return form_.closing();
}

}  // namespace chorus
