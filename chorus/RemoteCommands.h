#pragma once
// harmonette's remote commands (`harmonette --remote ...`, or the D-Bus
// method Command of org.example.Harmonette): their table and what each does
// to the running program, as if its controls had been used. Plain C++, no
// Qt: the window's side is a RemoteTarget.

#include "remote/RemoteCommand.h"
#include "remote/Shortcuts.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chorus {

// voices LIST, preset NAME, mute, unmute, toggle-mute, show.
std::span<const remote::Verb> remoteVerbs();

// The positions of "voices LIST" (one to four, each 50 ... 150), as the file
// run's --voices reads them; nothing when the list is not such.
std::optional<std::vector<int>> voiceList(std::string_view list);

// The action a global shortcut can run beside the presets: toggle mute.
std::vector<remote::ShortcutAction> ownShortcuts();

// What the commands act on, beside what both programs share.
class RemoteTarget : public virtual remote::SharedTarget {
public:
    // Voice n takes positions[n] and is ticked; the voices beyond the list
    // are unticked and keep their sliders, as --voices sings.
    virtual void setVoices(const std::vector<int>& positions) = 0;
};

// Carries out a command checked against remoteVerbs(): empty when done, else
// why it was refused (nothing changed then).
std::string carryOut(const remote::Command& command, RemoteTarget& target);

}  // namespace chorus
