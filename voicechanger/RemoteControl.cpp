/*
 * Connects the remote commands to the main window. A checked command enters at carryOutChecked,
 * goes to carryOut with this object as its target, and comes back through the overrides, which
 * forward to the window. From construction to destruction the window's loop holds a pointer to
 * this object's output gate. The free functions translate between the window's state and a preset
 * or a tooltip.
 */
#include "voicechanger/RemoteControl.h"

#include "voicechanger/MainWindow.h"
#include "voicechanger/PitchEngine.h"

#include "remote/Tray.h"

#include <QAction>
#include <QPushButton>

namespace tweetle {

RemoteControl::RemoteControl(MainWindow& window)
    : remote::WindowControl(window, QStringLiteral("Tweetle"), remoteVerbs(), true), window_(window)
{
    window_.loop().setOutputGate(&outputGate());
}

RemoteControl::~RemoteControl()
{
    // This body runs before the base classes are destroyed, so the loop lets go of the gate while
    // it still exists.
    window_.loop().setOutputGate(nullptr);
}

std::string RemoteControl::carryOutChecked(const remote::Command& command)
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

bool RemoteControl::closed() const
{
    return window_.isDestroyed();
}

QString trayToolTip(int pitchSemitones, const live::OutputGate& gate)
{
    // Negative numbers bring their own minus and zero gets no sign: 4 shows as "pitch +4", 0 as
    // "pitch 0".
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
    // Comes after the voice because the allowed range depends on it: 20 suits the classic voice
    // but lies outside the natural one's -12 ... 12.
    window.setPitch(setting.pitch);
}

}  // namespace tweetle
