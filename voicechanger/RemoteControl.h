#pragma once
// tweetle's window as remote commands reach it: the session-bus service
// org.example.Tweetle and what its commands do to the window (the pitch as
// the buttons set it; mute, push-to-talk, the presets and bringing the window
// up as remote::WindowControl does them for both programs). Kept apart from MainWindow, which knows
// nothing of it. Window thread only.

#include "voicechanger/RemoteCommands.h"
#include "voicechanger/TweetlePresets.h"

#include "live/OutputGate.h"
#include "remote/WindowControl.h"

#include <QString>

#include <string>

namespace tweetle {

class MainWindow;

class RemoteControl final : public remote::WindowControl, private RemoteTarget {
public:
    // `window` must outlive this object; its loop plays through gate().
    explicit RemoteControl(MainWindow& window);
    ~RemoteControl() override;

private:
    std::string carryOutChecked(const remote::Command& command) override;
    // RemoteTarget
    int lowestPitch() const override;
    int highestPitch() const override;
    void setPitch(int semitones) override;
    void pitchUp() override;
    void pitchDown() override;
    bool closed() const override;

    MainWindow& window_;
};

// The tray icon's tooltip: the pitch, and mute or push-to-talk when in use.
QString trayToolTip(int pitchSemitones, const live::OutputGate& gate);

// The window's pitch and voice as a preset's setting.
PresetSetting presetOf(const MainWindow& window, Voice voice);
// Sets the window to a preset as its controls would: the voice through its
// context menu entry (kept for the next start as that does), then the pitch.
void applyPreset(MainWindow& window, const PresetSetting& setting);

}  // namespace tweetle
