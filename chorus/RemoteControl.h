#pragma once
// harmonette's window as remote commands reach it: the session-bus service
// org.example.Harmonette and what its commands do to the window (sliders and
// switches as if moved and ticked; mute, the presets and bringing the window
// up as remote::WindowControl does them for both programs). Kept apart from
// TForm1, which knows nothing of it. Window thread only.

#include "chorus/HarmonettePresets.h"
#include "chorus/RemoteCommands.h"

#include "live/OutputGate.h"
#include "remote/WindowControl.h"

#include <QString>

#include <string>
#include <vector>

class TForm1;

namespace remote {
class PresetMenu;
}

namespace chorus {

class RemoteControl final : public remote::WindowControl, private RemoteTarget {
public:
    // `form` must outlive this object; its loop plays through the gate.
    explicit RemoteControl(TForm1& form);
    ~RemoteControl() override;

private:
    std::string carryOutChecked(const remote::Command& command) override;
    // RemoteTarget
    void setVoices(const std::vector<int>& positions) override;
    bool closed() const override;

    TForm1& form_;
};

// The tray icon's tooltip: the preset when the window still plays it, else
// the ticked voices' slider positions; and mute when in use.
QString trayToolTip(const TForm1& form, const remote::PresetMenu& presets, const live::OutputGate& gate);

// The window's sliders and check boxes as a preset's setting.
PresetSetting presetOf(const TForm1& form);
// Sets them to a preset as the controls would (each slider's scroll handler runs).
void applyPreset(TForm1& form, const PresetSetting& setting);

}  // namespace chorus
