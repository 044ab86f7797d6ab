#pragma once
// Global shortcuts of a program: the actions a key can be bound to (each runs
// a remote command, push-to-talk one on press and one on release), the keys
// the user chose for them and their place in the settings file, and how a key
// is named to each back end (the desktop portal's trigger text, X keysyms and
// modifier masks). Plain C++, no Qt.
//
// Only keys of a fixed table can be chosen: a stored text that names anything
// else is left out, so nothing from the file reaches a back end unchecked.

#include "remote/Presets.h"
#include "remote/RemoteCommand.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

// One action a key can be bound to.
struct ShortcutAction {
    std::string id;           // stable, also the portal's shortcut id: "toggle-mute", "preset Choir"
    std::string description;  // "Toggle mute"
    Command press;
    std::optional<Command> release;  // push-to-talk: talk-stop; none: nothing on release
};

// The program's own actions, then one per preset ("preset NAME", recalling it).
std::vector<ShortcutAction> shortcutActions(std::span<const ShortcutAction> own, const Presets& presets);
// The action of that id; none when there is none.
const ShortcutAction* findAction(std::span<const ShortcutAction> actions, std::string_view id);

// Modifier bits of a key chord.
enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kMeta = 8 };

// A key with modifiers, as the shortcut dialog records it.
struct KeyChord {
    unsigned modifiers = 0;  // Modifier bits
    std::string key;         // the table's name: "M", "F9", "Space", ","
    bool operator==(const KeyChord&) const = default;
};

// Reads Qt's portable text of one key ("Ctrl+Alt+M", "Shift+F9", "Meta+Space"),
// modifiers in any order and letter case; none for an empty text, a key
// outside the table, a bare modifier or a repeated one.
std::optional<KeyChord> parseKeyChord(std::string_view text);
// The chord as Qt's portable text, modifiers in Qt's order (Ctrl, Alt, Shift, Meta).
std::string keyChordText(const KeyChord& chord);

// The trigger text of the XDG shortcuts format that the GlobalShortcuts portal
// takes as preferred_trigger: "CTRL+ALT+m", "LOGO+F9", "SHIFT+space".
std::string portalTrigger(const KeyChord& chord);

// X11: the chord's keysym and core modifier mask (Control, Mod1 for Alt,
// Shift, Mod4 for Meta).
std::uint32_t x11Keysym(const KeyChord& chord);
std::uint16_t x11Modifiers(const KeyChord& chord);
// The lock modifiers a grab is repeated with, so that Caps Lock (Lock) and
// Num Lock (`numLock`, the modifier the server maps it to; Mod2 on common
// layouts, none when it has none) do not keep the key from working.
std::array<std::uint16_t, 4> x11LockVariants(std::uint16_t numLock);

// The user's choice: action id to key.
using ShortcutChoice = std::map<std::string, KeyChord>;

// "id=Ctrl+Alt+M;id=F9" (an id holds neither '=' nor ';'; a key that would,
// such as ';' itself, is not in the table). Entries with a bad id or key and
// a key given twice (the later one) are left out.
ShortcutChoice readShortcuts(std::string_view text);
std::string shortcutsText(const ShortcutChoice& choice);

// The stored choice under `key` (below HKEY_LOCAL_MACHINE), value
// "Shortcuts"; empty when there is none or it cannot be read.
ShortcutChoice storedShortcuts(const std::filesystem::path& file, std::string_view key);
bool storeShortcuts(const std::filesystem::path& file, std::string_view key, const ShortcutChoice& choice);

// Push-to-talk and toggles must not follow a key's auto-repeat: what to run
// for a press or release of an action's key, given whether it is held.
class KeyState {
public:
    // The command to run for this event; none for a repeated press or a
    // release without a press (or without a release command).
    std::optional<Command> event(const ShortcutAction& action, bool pressed);
    // Keys are let go (a rebind or lost grab): the release commands of those held.
    std::vector<Command> releaseAll(std::span<const ShortcutAction> actions);

private:
    std::map<std::string, bool> held_;
};

}  // namespace remote
