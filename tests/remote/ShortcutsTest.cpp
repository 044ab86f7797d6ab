// Global shortcuts without Qt: the keys a shortcut can have and how each back
// end names them, the stored choice, the actions of both programs and the
// key state that keeps auto-repeat from repeating an action.

#include "chorus/HarmonettePresets.h"
#include "chorus/RemoteCommands.h"
#include "platform/desktop/Registry.h"
#include "remote/Shortcuts.h"
#include "voicechanger/RemoteCommands.h"
#include "voicechanger/TweetlePresets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using remote::KeyChord;

// Tables of cases and short scripts drive the functions of remote:: on strings and plain values.
// Single chords go through parsing, the canonical text and the names for the portal and X11; whole
// choices go through their text form and then through a registry file in a temporary directory.
// The action lists of tweetle and harmonette are checked against each program's verb table. Last,
// one KeyState is fed presses and releases in a fixed order, where each result depends on the
// events before it.
struct ChordCase {
    std::string text;
    KeyChord chord;
    std::string canonical;  // keyChordText
    std::string portal;     // the portal's trigger text
    std::uint32_t keysym = 0;
    std::uint16_t x11Modifiers = 0;
};

TEST(KeyChords, EachKeyIsNamedToEveryBackEndAndOthersAreRefused)
{
    // The first two rows give one chord from two spellings, so case and modifier order must not
    // matter. The X11 masks add up bit by bit: Ctrl 0x04 and Alt 0x08 make 0x0c, Shift 0x01 and
    // Meta 0x40 make 0x41. A letter is kept in upper case but has the keysym of the lower case
    // one, 0x6d for M.
    const std::vector<ChordCase> cases{
        {"Ctrl+Alt+M", KeyChord{remote::kCtrl | remote::kAlt, "M"}, "Ctrl+Alt+M", "CTRL+ALT+m", 0x6d, 0x0c},
        {"alt+ctrl+m", KeyChord{remote::kCtrl | remote::kAlt, "M"}, "Ctrl+Alt+M", "CTRL+ALT+m", 0x6d, 0x0c},
        {"F9", KeyChord{0, "F9"}, "F9", "F9", 0xffc6, 0},
        {"Meta+Shift+F24", KeyChord{remote::kMeta | remote::kShift, "F24"}, "Shift+Meta+F24", "SHIFT+LOGO+F24", 0xffd5,
            0x41},
        {"Shift+Space", KeyChord{remote::kShift, "Space"}, "Shift+Space", "SHIFT+space", 0x20, 0x01},
        {"Ctrl+PgDown", KeyChord{remote::kCtrl, "PgDown"}, "Ctrl+PgDown", "CTRL+Next", 0xff56, 0x04},
        {"Ctrl+7", KeyChord{remote::kCtrl, "7"}, "Ctrl+7", "CTRL+7", 0x37, 0x04},
        {"Alt+,", KeyChord{remote::kAlt, ","}, "Alt+,", "ALT+comma", 0x2c, 0x08},
        {"Esc", KeyChord{0, "Esc"}, "Esc", "Escape", 0xff1b, 0},
    };
    for (const ChordCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<KeyChord> chord = remote::parseKeyChord(c.text);
        // An assertion, not an expectation: the lines below dereference the chord, which is empty
        // when the text was refused.
        ASSERT_EQ(chord, c.chord);
        EXPECT_EQ(remote::keyChordText(*chord), c.canonical);
        // The canonical text is what the settings store, so it has to parse back to the same
        // chord.
        EXPECT_EQ(remote::parseKeyChord(remote::keyChordText(*chord)), chord);
        EXPECT_EQ(remote::portalTrigger(*chord), c.portal);
        EXPECT_EQ(remote::x11Keysym(*chord), c.keysym);
        EXPECT_EQ(remote::x11Modifiers(*chord), c.x11Modifiers);
    }
    const std::vector<std::string> refused{"", "Ctrl", "Ctrl+",  // a bare modifier
        "Ctrl+Ctrl+M",                                           // a modifier twice
        "Hyper+M",                                               // not a modifier of the table
        "Ctrl++",                                                // '+', ';' and '=' would split the stored text
        "Ctrl+;", "Alt+=", "F25",
        "Ctrl+M, Ctrl+N",  // a sequence of two keys
        "VolumeUp"};
    for (const std::string& text : refused)
        EXPECT_EQ(remote::parseKeyChord(text), std::nullopt) << text;
}

// X11 matches a grab against the exact modifier state, so a lit Caps Lock or Num Lock would
// otherwise stop the shortcut. Caps Lock is always 0x02, but the Num Lock bit depends on the
// keyboard mapping and is passed in. The four variants are none, Caps, Num and both: 0x10 gives 0,
// 0x02, 0x10 and 0x12.
TEST(KeyChords, AGrabIsRepeatedWithCapsLockAndNumLock)
{
    EXPECT_EQ(remote::x11LockVariants(0x10), (std::array<std::uint16_t, 4>{0, 0x02, 0x10, 0x12}));
    EXPECT_EQ(remote::x11LockVariants(0x80), (std::array<std::uint16_t, 4>{0, 0x02, 0x80, 0x82}));
}

TEST(StoredShortcuts, GoodEntriesAreReadAndWrittenBackAndTheRestIsLeftOut)
{
    // Left out are "bad" without '=', "=F2" without an id, the two chords that do not parse and
    // the empty entries. The first "preset Choir" loses F9 to push-to-talk, but this does not use
    // up its id, so the later F10 entry still counts.
    const remote::ShortcutChoice choice = remote::readShortcuts(
        "toggle-mute=Ctrl+Alt+M;push-to-talk=F9;bad;=F2;pitch-up=Ctrl+;pitch-down=VolumeUp;preset Choir=F9;"
        "preset Choir=F10;;");
    const remote::ShortcutChoice expected{
        {"toggle-mute", {remote::kCtrl | remote::kAlt, "M"}}, {"push-to-talk", {0, "F9"}},
        {"preset Choir", {0, "F10"}},  // F9 was taken by the earlier entry
    };
    EXPECT_EQ(choice, expected);
    // Entries are written in order of their ids, not in the order read, so the same choice gives
    // the same text.
    EXPECT_EQ(remote::shortcutsText(choice), "preset Choir=F10;push-to-talk=F9;toggle-mute=Ctrl+Alt+M");
    EXPECT_EQ(remote::readShortcuts(remote::shortcutsText(choice)), choice);
}

TEST(StoredShortcuts, TheChoiceIsKeptBesideTheOtherValuesOfTheProgramsKey)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "stored-shortcuts";
    // A directory left by an earlier run would spoil the first check, which needs the file to be
    // absent.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "registry.reg";
    EXPECT_TRUE(remote::storedShortcuts(file, tweetle::kPresetsKey).empty());  // no file: nothing bound
    // The presets go in first, so that storing the shortcuts has to change a key that already
    // holds a value and leave that value alone.
    ASSERT_TRUE(remote::storePresets(file, tweetle::kPresetsKey, "Squeak=13 classic"));
    const remote::ShortcutChoice choice{{"push-to-talk", {remote::kCtrl, "Space"}}};
    ASSERT_TRUE(remote::storeShortcuts(file, tweetle::kPresetsKey, choice));
    EXPECT_EQ(remote::storedShortcuts(file, tweetle::kPresetsKey), choice);
    EXPECT_EQ(remote::storedPresets(file, tweetle::kPresetsKey), "Squeak=13 classic");
    // Both programs can share one file: what tweetle stores must not show up under harmonette's
    // key.
    EXPECT_TRUE(remote::storedShortcuts(file, chorus::kPresetsKey).empty());
    std::filesystem::remove_all(dir);
}

TEST(ShortcutActions, EveryActionRunsACommandItsProgramsTableTakes)
{
    struct Program {
        const char* name;
        std::vector<remote::ShortcutAction> actions;
        std::span<const remote::Verb> table;
        std::vector<std::string> ids;  // the program's own, before the presets
    };
    const std::vector<Program> programs{
        {"tweetle", remote::shortcutActions(tweetle::ownShortcuts(), tweetle::makePresets()), tweetle::remoteVerbs(),
            {"pitch-up", "pitch-down", "toggle-mute", "push-to-talk"}},
        {"harmonette", remote::shortcutActions(chorus::ownShortcuts(), chorus::makePresets()), chorus::remoteVerbs(),
            {"toggle-mute"}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        // Keeps the index loop below within the list and makes sure that at least one preset
        // follows the program's own actions.
        ASSERT_GT(p.actions.size(), p.ids.size());
        for (std::size_t n = 0; n < p.ids.size(); ++n)
            EXPECT_EQ(p.actions[n].id, p.ids[n]);
        for (const remote::ShortcutAction& a : p.actions) {
            SCOPED_TRACE(a.id);
            // The table must accept the command and give it back unchanged, as a shortcut for a
            // verb it refuses would do nothing.
            EXPECT_EQ(remote::check(p.table, a.press.verb, a.press.argument), a.press);
            if (a.release) {
                EXPECT_EQ(remote::check(p.table, a.release->verb, a.release->argument), *a.release);
            }
            // A preset's name is part of its id, so a name with ';' or '=' in it would cut the
            // stored entry apart and lose the binding.
            EXPECT_EQ(remote::readShortcuts(a.id + "=F5").count(a.id), 1u) << "an id the stored text keeps";
        }
        // Each preset after them, recalling it.
        const remote::ShortcutAction* choir = remote::findAction(p.actions, p.actions.back().id);
        ASSERT_NE(choir, nullptr);
        EXPECT_EQ(choir->press.verb, "preset");
        // A preset's shortcut is stored under its name, so a renamed preset has a new id and no
        // longer matches its old entry.
        EXPECT_EQ("preset " + choir->press.argument, choir->id);
    }
    const remote::ShortcutAction* talk = remote::findAction(programs[0].actions, "push-to-talk");
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->press, (remote::Command{"talk-start", {}}));
    EXPECT_EQ(talk->release, (remote::Command{"talk-stop", {}}));
}

TEST(KeyStates, ARepeatedPressOrAStrayReleaseRunsNothing)
{
    const std::vector<remote::ShortcutAction> actions = tweetle::ownShortcuts();
    // findAction returns a pointer, so the list is held in a local that outlives both references.
    const remote::ShortcutAction& mute = *remote::findAction(actions, "toggle-mute");
    const remote::ShortcutAction& talk = *remote::findAction(actions, "push-to-talk");
    remote::KeyState keys;
    EXPECT_EQ(keys.event(talk, false), std::nullopt);  // a release before any press
    EXPECT_EQ(keys.event(talk, true), (remote::Command{"talk-start", {}}));
    EXPECT_EQ(keys.event(talk, true), std::nullopt);  // auto-repeat
    // Each action has its own state: mute is pressed while talk is still down, and talk's release
    // below still gives its command.
    EXPECT_EQ(keys.event(mute, true), (remote::Command{"toggle-mute", {}}));
    EXPECT_EQ(keys.event(mute, true), std::nullopt);   // toggles once per press
    EXPECT_EQ(keys.event(mute, false), std::nullopt);  // nothing on its release
    EXPECT_EQ(keys.event(talk, false), (remote::Command{"talk-stop", {}}));
    EXPECT_EQ(keys.event(talk, true), (remote::Command{"talk-start", {}}));
    // A rebind lets the held talk key go.
    EXPECT_EQ(keys.releaseAll(actions), (std::vector<remote::Command>{{"talk-stop", {}}}));
    // releaseAll has already marked the key as up, so the real release that follows must not send
    // a second talk-stop.
    EXPECT_EQ(keys.event(talk, false), std::nullopt);
}

}  // namespace
