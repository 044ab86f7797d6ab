#pragma once
// tweetle's window as remote commands reach it: the session-bus service
// org.example.Tweetle and what its commands do to the window (the pitch as
// the buttons set it, mute and push-to-talk on the loop's output gate, the
// presets, bringing the window up). Kept apart from MainWindow, which knows
// nothing of it. Window thread only.

#include "voicechanger/RemoteCommands.h"
#include "voicechanger/TweetlePresets.h"

#include "live/OutputGate.h"
#include "remote/RemoteBus.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QAction;

namespace tweetle {

class MainWindow;

class RemoteControl final : private RemoteTarget {
public:
    // `window` must outlive this object; its loop plays through gate().
    explicit RemoteControl(MainWindow& window);
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Offers the service on `bus` (the user's session bus when none is
    // given); false when there is none or another program holds the name.
    bool offer(std::optional<QDBusConnection> bus = std::nullopt);
    bool offered() const { return service_.isOffered(); }

    // Adds "Mute" and "Push to Talk" to the window's context menu, ticked
    // while in use; unticking Push to Talk lets the voice out again.
    void offerInMenu();
    // Those entries once offered (the tray shows the same).
    QAction* muteEntry() const { return muteEntry_; }
    QAction* talkEntry() const { return talkEntry_; }

    // A command from any side (the bus, the tray, a shortcut): as carryOut.
    std::string run(const remote::Command& command);

    const live::OutputGate& outputGate() const { return gate_; }
    // Recalls presets by name; false for an unknown one. None: no presets.
    void setPresetRecall(std::function<bool(const std::string&)> recall) { recall_ = std::move(recall); }
    // Called after mute or push-to-talk changed (the tray and menus follow).
    void setGateChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    // RemoteTarget
    int lowestPitch() const override;
    int highestPitch() const override;
    void setPitch(int semitones) override;
    void pitchUp() override;
    void pitchDown() override;
    live::OutputGate& gate() override { return gate_; }
    void gateChanged() override;
    bool recallPreset(const std::string& name) override;
    void showWindow() override;
    bool closed() const override;

    MainWindow& window_;
    live::OutputGate gate_;
    remote::Service service_;
    std::function<bool(const std::string&)> recall_;
    std::function<void()> changed_;
    QAction* muteEntry_ = nullptr;
    QAction* talkEntry_ = nullptr;
};

// The tray icon's tooltip: the pitch, and mute or push-to-talk when in use.
QString trayToolTip(int pitchSemitones, const live::OutputGate& gate);

// The window's pitch and voice as a preset's setting.
PresetSetting presetOf(const MainWindow& window, Voice voice);
// Sets the window to a preset as its controls would: the voice through its
// context menu entry (kept for the next start as that does), then the pitch.
void applyPreset(MainWindow& window, const PresetSetting& setting);

}  // namespace tweetle
