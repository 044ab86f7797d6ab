/*
 * Translates key chords between Qt's portable text, the portal's trigger format and X11 keysyms
 * and masks, and keeps the chosen ones as text in the settings file. Every translation goes
 * through keyOf() and kModifiers, so a key missing from these tables can be neither parsed nor
 * stored. parseKeyChord() reduces each chord to one canonical spelling, which lets chords be
 * compared directly for duplicates. KeyState is separate: it turns raw presses and releases into
 * an action's commands, at most one per change of state.
 */
#include "remote/Shortcuts.h"

#include <algorithm>
#include <array>

namespace remote {

namespace {

constexpr char kShortcutsValue[] = "Shortcuts";

// The views point at static text, so a KeyName may be copied and returned freely; keyOf() never
// hands back a view into its argument.
struct KeyName {
    std::string_view qt;   // Qt's portable text
    std::string_view xkb;  // the keysym's name in the XDG shortcuts format
    std::uint32_t keysym;
};

// Letters, digits and function keys are made up in keyOf; these are the rest.
constexpr std::array kNamedKeys{
    KeyName{"Space", "space", 0x20},
    KeyName{"Tab", "Tab", 0xff09},
    KeyName{"Backspace", "BackSpace", 0xff08},
    KeyName{"Return", "Return", 0xff0d},
    KeyName{"Esc", "Escape", 0xff1b},
    KeyName{"Ins", "Insert", 0xff63},
    KeyName{"Del", "Delete", 0xffff},
    KeyName{"Home", "Home", 0xff50},
    KeyName{"End", "End", 0xff57},
    KeyName{"PgUp", "Prior", 0xff55},
    KeyName{"PgDown", "Next", 0xff56},
    KeyName{"Left", "Left", 0xff51},
    KeyName{"Up", "Up", 0xff52},
    KeyName{"Right", "Right", 0xff53},
    KeyName{"Down", "Down", 0xff54},
    KeyName{"Pause", "Pause", 0xff13},
    KeyName{"Print", "Print", 0xff61},
    KeyName{"ScrollLock", "Scroll_Lock", 0xff14},
    KeyName{",", "comma", 0x2c},
    KeyName{".", "period", 0x2e},
    KeyName{"/", "slash", 0x2f},
    KeyName{"-", "minus", 0x2d},
    KeyName{"[", "bracketleft", 0x5b},
    KeyName{"]", "bracketright", 0x5d},
    KeyName{"\\", "backslash", 0x5c},
    KeyName{"'", "apostrophe", 0x27},
    KeyName{"`", "grave", 0x60},
};

// One row per modifier, used for reading and for all three ways of writing, so a new modifier
// needs its bit and all its names here.
struct ModifierName {
    Modifier bit;
    std::string_view qt;
    std::string_view xdg;
    std::uint16_t x11;
};

// Qt's order of modifiers in its portable text.
constexpr std::array kModifiers{
    ModifierName{kCtrl, "Ctrl", "CTRL", 0x04},
    ModifierName{kAlt, "Alt", "ALT", 0x08},
    ModifierName{kShift, "Shift", "SHIFT", 0x01},
    ModifierName{kMeta, "Meta", "LOGO", 0x40},
};

// Folds only A to Z, whatever the locale. The size check comes first because std::equal is given
// no end for b; it also keeps "F1" from matching "F10".
bool sameAscii(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The key of that name (Qt's text, any letter case): its canonical name, the
// XDG name and keysym; none for a key outside the table.
std::optional<KeyName> keyOf(std::string_view name)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view kDigits = "0123456789";
    static constexpr std::array<std::string_view, 24> kFunction{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
        "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    if (name.size() == 1) {
        // Both letter cases give the capital as canonical name and the lower-case keysym: "M" and
        // "m" are both index 12, so 'a' + 12 is the keysym of m. Shift is kept in the chord's
        // modifiers, not in the keysym.
        if (const auto n = kLetters.find(name[0]); n != std::string_view::npos)
            return KeyName{kLetters.substr(n, 1), kLower.substr(n, 1), static_cast<std::uint32_t>('a' + n)};
        if (const auto n = kLower.find(name[0]); n != std::string_view::npos)
            return KeyName{kLetters.substr(n, 1), kLower.substr(n, 1), static_cast<std::uint32_t>('a' + n)};
        if (const auto n = kDigits.find(name[0]); n != std::string_view::npos)
            return KeyName{kDigits.substr(n, 1), kDigits.substr(n, 1), static_cast<std::uint32_t>('0' + n)};
    }
    // The keysyms of function keys are consecutive: "F5" is index 4 and gives 0xffbe + 4 = 0xffc2.
    for (std::size_t n = 0; n < kFunction.size(); ++n)
        if (sameAscii(name, kFunction[n]))
            return KeyName{kFunction[n], kFunction[n], static_cast<std::uint32_t>(0xffbe + n)};
    for (const KeyName& k : kNamedKeys)
        if (sameAscii(name, k.qt))
            return k;
    return std::nullopt;
}

// An id must survive the "id=key;id=key" text of the settings file, so the two separators are
// refused, as is anything but printable ASCII. The longest preset id fits: "preset " and a name of
// 32 characters make 39, under the limit of 64.
bool goodId(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && id.find_first_of("=;") == std::string_view::npos &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

// A preset's id is built from its name, so a renamed preset is a new action and a key stored under
// the old name no longer finds one. Presets have no release command and act on the press alone.
std::vector<ShortcutAction> shortcutActions(std::span<const ShortcutAction> own, const Presets& presets)
{
    std::vector<ShortcutAction> actions(own.begin(), own.end());
    for (const Preset& p : presets.all())
        actions.push_back({"preset " + p.name, "Preset " + p.name, {"preset", p.name}, std::nullopt});
    return actions;
}

// Returns a pointer into the caller's actions, valid only while that storage is unchanged. Should
// two actions share an id, the first is found.
const ShortcutAction* findAction(std::span<const ShortcutAction> actions, std::string_view id)
{
    const auto it = std::find_if(actions.begin(), actions.end(), [id](const ShortcutAction& a) { return a.id == id; });
    return it == actions.end() ? nullptr : &*it;
}

// Strips modifiers from the front, in any order and letter case, then looks up the rest as the
// key: "shift+ctrl+m" gives Shift and Ctrl with key "M". A repeated modifier, an unknown prefix,
// an empty text or a trailing '+' as in "Ctrl+" gives none.
std::optional<KeyChord> parseKeyChord(std::string_view text)
{
    KeyChord chord;
    // The key is what follows the last '+' that is not the text's last
    // character ("Ctrl++" would be the plus key, which the table leaves out).
    while (!text.empty()) {
        const std::size_t plus = text.find('+');
        if (plus == std::string_view::npos || plus + 1 == text.size())
            break;
        const std::string_view word = text.substr(0, plus);
        const auto m = std::find_if(
            kModifiers.begin(), kModifiers.end(), [word](const ModifierName& n) { return sameAscii(word, n.qt); });
        if (m == kModifiers.end() || (chord.modifiers & m->bit) != 0)
            return std::nullopt;
        chord.modifiers |= m->bit;
        text.remove_prefix(plus + 1);
    }
    const std::optional<KeyName> key = keyOf(text);
    if (!key)
        return std::nullopt;
    // The table's spelling, not the caller's, so "ctrl+pgup" and "Ctrl+PgUp" compare equal.
    chord.key = key->qt;
    return chord;
}

// Writes modifiers in the table's order, whatever order they were read in: "shift+ctrl+m" comes
// back as "Ctrl+Shift+M".
std::string keyChordText(const KeyChord& chord)
{
    std::string text;
    for (const ModifierName& m : kModifiers)
        if ((chord.modifiers & m.bit) != 0)
            text.append(m.qt).append("+");
    return text + chord.key;
}

// Ctrl+PgUp becomes "CTRL+Prior". For a key outside the table the result is empty, without the
// modifiers gathered so far.
std::string portalTrigger(const KeyChord& chord)
{
    std::string text;
    for (const ModifierName& m : kModifiers)
        if ((chord.modifiers & m.bit) != 0)
            text.append(m.xdg).append("+");
    const std::optional<KeyName> key = keyOf(chord.key);
    return key ? text.append(key->xkb) : std::string();
}

// Returns 0, which X11 defines as NoSymbol, for a key outside the table.
std::uint32_t x11Keysym(const KeyChord& chord)
{
    const std::optional<KeyName> key = keyOf(chord.key);
    return key ? key->keysym : 0;
}

std::uint16_t x11Modifiers(const KeyChord& chord)
{
    std::uint16_t mask = 0;
    for (const ModifierName& m : kModifiers)
        if ((chord.modifiers & m.bit) != 0)
            mask = static_cast<std::uint16_t>(mask | m.x11);
    return mask;
}

// An X11 grab matches the exact modifier state, so a key must be grabbed once for each combination
// of Caps Lock and Num Lock or it would stop working while one is on. With numLock 0x10 the
// variants are 0, 0x02, 0x10 and 0x12; with 0 the last two repeat the first two.
std::array<std::uint16_t, 4> x11LockVariants(std::uint16_t numLock)
{
    constexpr std::uint16_t kLock = 0x02;
    return {0, kLock, numLock, static_cast<std::uint16_t>(kLock | numLock)};
}

// Drops a bad entry and goes on with the next, so one damaged entry does not cost the user the
// others. When two ids have the same key, the first entry keeps it; when an id comes twice with
// different keys, the later one wins.
ShortcutChoice readShortcuts(std::string_view text)
{
    ShortcutChoice choice;
    while (!text.empty()) {
        // The last entry has no ';' after it, so both its end and the amount removed are capped at
        // the text's size. In "mute=Ctrl+M;talk=F9" the first round takes 11 characters and
        // removes 12.
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view entry = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos || !goodId(entry.substr(0, eq)))
            continue;
        const std::optional<KeyChord> key = parseKeyChord(entry.substr(eq + 1));
        if (!key)
            continue;
        if (std::any_of(choice.begin(), choice.end(), [&key](const auto& kv) { return kv.second == *key; }))
            continue;
        choice[std::string(entry.substr(0, eq))] = *key;
    }
    return choice;
}

std::string shortcutsText(const ShortcutChoice& choice)
{
    std::string text;
    for (const auto& [id, key] : choice) {
        // Leaves out an id or key that readShortcuts() would refuse when reading the text back.
        if (!goodId(id) || !keyOf(key.key))
            continue;
        if (!text.empty())
            text += ';';
        text += id + "=" + keyChordText(key);
    }
    return text;
}

ShortcutChoice storedShortcuts(const std::filesystem::path& file, std::string_view key)
{
    return readShortcuts(storedText(file, key, kShortcutsValue));
}

bool storeShortcuts(const std::filesystem::path& file, std::string_view key, const ShortcutChoice& choice)
{
    return storeText(file, key, kShortcutsValue, shortcutsText(choice));
}

// Gives a command only when the state changes: press, press, release yields the press command,
// nothing, then the release command if the action has one. Key repeat therefore does not run an
// action again, and a release without a press does nothing.
std::optional<Command> KeyState::event(const ShortcutAction& action, bool pressed)
{
    bool& held = held_[action.id];
    if (pressed == held)
        return std::nullopt;
    held = pressed;
    if (pressed)
        return action.press;
    return action.release;
}

// Gives the release commands of the keys still down, then forgets every held key, including those
// without a release command. The real release that follows finds nothing held and yields no second
// command.
std::vector<Command> KeyState::releaseAll(std::span<const ShortcutAction> actions)
{
    std::vector<Command> commands;
    for (const ShortcutAction& a : actions)
        if (const auto it = held_.find(a.id); it != held_.end() && it->second && a.release)
            commands.push_back(*a.release);
    held_.clear();
    return commands;
}

}  // namespace remote
