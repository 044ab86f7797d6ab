#include "voicechanger/RemoteControl.h"

#include "voicechanger/MainWindow.h"
#include "voicechanger/PitchEngine.h"

#include "remote/Tray.h"

#include <QAction>
#include <QPushButton>
#include <QSignalBlocker>

namespace tweetle {

RemoteControl::RemoteControl(MainWindow& window)
    : window_(window), service_(remote::BusNames::forProgram(QStringLiteral("Tweetle")), remoteVerbs(),
                           [this](const remote::Command& command) { return run(command); })
{
    window_.loop().setOutputGate(&gate_);
}

RemoteControl::~RemoteControl()
{
    window_.loop().setOutputGate(nullptr);
}

bool RemoteControl::offer(std::optional<QDBusConnection> bus)
{
    return service_.start(std::move(bus));
}

std::string RemoteControl::run(const remote::Command& command)
{
    return carryOut(command, *this);
}

int RemoteControl::lowestPitch() const
{
    return window_.lowestPitch();
}

int RemoteControl::highestPitch() const
{
    return window_.highestPitch();
}

void RemoteControl::setPitch(int semitones)
{
    window_.setPitch(semitones);
}

void RemoteControl::pitchUp()
{
    // The button's own path, with its bound.
    window_.command(window_.controls().pitchUp);
}

void RemoteControl::pitchDown()
{
    window_.command(window_.controls().pitchDown);
}

void RemoteControl::offerInMenu()
{
    muteEntry_ = new QAction(QStringLiteral("Mute"), &window_);
    muteEntry_->setCheckable(true);
    QObject::connect(muteEntry_, &QAction::toggled, &window_, [this](bool on) {
        gate_.setMuted(on);
        gateChanged();
    });
    talkEntry_ = new QAction(QStringLiteral("Push to Talk"), &window_);
    talkEntry_->setCheckable(true);
    QObject::connect(talkEntry_, &QAction::toggled, &window_, [this](bool on) {
        gate_.setPushToTalk(on);
        gateChanged();
    });
    window_.addAction(muteEntry_);
    window_.addAction(talkEntry_);
    window_.setContextMenuPolicy(Qt::ActionsContextMenu);
    gateChanged();
}

void RemoteControl::gateChanged()
{
    if (muteEntry_) {
        const QSignalBlocker quiet(muteEntry_);
        muteEntry_->setChecked(gate_.muted());
    }
    if (talkEntry_) {
        const QSignalBlocker quiet(talkEntry_);
        talkEntry_->setChecked(gate_.pushToTalk());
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
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

bool RemoteControl::closed() const
{
    return window_.isDestroyed();
}

QString trayToolTip(int pitchSemitones, const live::OutputGate& gate)
{
    const QString sign = pitchSemitones > 0 ? QStringLiteral("+") : QString();
    return remote::trayToolTip(
        QStringLiteral("Tweetle"), QStringLiteral("pitch %1%2").arg(sign).arg(pitchSemitones), gate);
}

PresetSetting presetOf(const MainWindow& window, Voice voice)
{
    return {window.pitchSemitones(), voice};
}

void applyPreset(MainWindow& window, const PresetSetting& setting)
{
    QAction* entry = setting.voice == Voice::Natural ? window.controls().naturalVoice : window.controls().classicVoice;
    if (entry && !entry->isChecked())
        entry->trigger();
    window.setPitch(setting.pitch);
}

}  // namespace tweetle
