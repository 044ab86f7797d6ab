#pragma once
// harmonette's window as remote commands reach it: the session-bus service
// org.example.Harmonette and what its commands do to the window (sliders and
// switches as if moved and ticked, mute on the loop's output gate, the
// presets, bringing the window up). Kept apart from TForm1, which knows
// nothing of it. Window thread only.

#include "chorus/HarmonettePresets.h"
#include "chorus/RemoteCommands.h"

#include "live/OutputGate.h"
#include "remote/RemoteBus.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QAction;
class TForm1;

namespace remote {
class PresetMenu;
}

namespace chorus {

class RemoteControl final : private RemoteTarget {
public:
    // `form` must outlive this object; its loop plays through the gate.
    explicit RemoteControl(TForm1& form);
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Offers the service on `bus` (the user's session bus when none is
    // given); false when there is none or another program holds the name.
    bool offer(std::optional<QDBusConnection> bus = std::nullopt);
    bool offered() const { return service_.isOffered(); }

    // Adds "Mute" to the window's context menu, ticked while muted.
    void offerInMenu();
    // That entry once offered (the tray shows the same).
    QAction* muteEntry() const { return muteEntry_; }

    // A command from any side (the bus, the tray, a shortcut): as carryOut.
    std::string run(const remote::Command& command);

    const live::OutputGate& outputGate() const { return gate_; }
    void setPresetRecall(std::function<bool(const std::string&)> recall) { recall_ = std::move(recall); }
    void setGateChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    // RemoteTarget
    void setVoices(const std::vector<int>& positions) override;
    live::OutputGate& gate() override { return gate_; }
    void gateChanged() override;
    bool recallPreset(const std::string& name) override;
    void showWindow() override;
    bool closed() const override;

    TForm1& form_;
    live::OutputGate gate_;
    remote::Service service_;
    std::function<bool(const std::string&)> recall_;
    std::function<void()> changed_;
    QAction* muteEntry_ = nullptr;
};

// The tray icon's tooltip: the preset when the window still plays it, else
// the ticked voices' slider positions; and mute when in use.
QString trayToolTip(const TForm1& form, const remote::PresetMenu& presets, const live::OutputGate& gate);

// The window's sliders and check boxes as a preset's setting.
PresetSetting presetOf(const TForm1& form);
// Sets them to a preset as the controls would (each slider's scroll handler runs).
void applyPreset(TForm1& form, const PresetSetting& setting);

}  // namespace chorus
