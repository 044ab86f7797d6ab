// The remote commands of both programs without a bus: the words after
// --remote and the D-Bus method's strings, checked by each program's table,
// what a checked command does to a program, and the output gate they drive.

#include "chorus/RemoteCommands.h"
#include "live/OutputGate.h"
#include "remote/RemoteCommand.h"
#include "voicechanger/RemoteCommands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using remote::Command;

// Follows a remote command from typed words to its effect: parse or check turns the words into a
// Command or throws UsageError, and carryOut applies a Command to a target and returns an empty
// string or a reason. The parsing tests run tables of cases through each program's verb list. The
// effect tests use fake targets that record what they were told, so no window or bus is needed.
// Both fakes hold a real output gate, whose own rules are tested in between.
struct ParseCase {
    std::vector<std::string> words;
    std::optional<Command> command;  // none: refused
    std::string message;             // part of the refusal
};

// Runs each case through parse. Where a command is given, the result must equal it; otherwise
// parse must throw UsageError with the expected words somewhere in its message.
void expectParses(std::span<const remote::Verb> table, const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        std::string shown;
        // Each word gets its own brackets, so an empty word or a leading space can be seen in a
        // failure, as in [preset][ lead].
        for (const std::string& w : c.words)
            shown += "[" + w + "]";
        SCOPED_TRACE(shown);
        if (c.command) {
            EXPECT_EQ(remote::parse(table, c.words), *c.command);
            continue;
        }
        try {
            remote::parse(table, c.words);
            // Reached only when parse did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "taken";
        } catch (const remote::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(RemoteCommandLine, TweetleTakesItsVerbsAndRefusesEverythingElseWithAReason)
{
    // Arguments stay as typed: +47 keeps its plus sign. The range here is the widest one, -85 to
    // 47; the limits of the voice in use are checked later, by carryOut. A number too large to
    // hold, such as 99999999999, is refused as not a whole number rather than as out of range.
    // Control characters show as ? in messages, so a newline in an argument cannot break the line.
    expectParses(tweetle::remoteVerbs(),
        {
            {{"pitch", "12"}, Command{"pitch", "12"}, ""},
            {{"pitch", "-85"}, Command{"pitch", "-85"}, ""},
            {{"pitch", "+47"}, Command{"pitch", "+47"}, ""},
            {{"pitch-up"}, Command{"pitch-up", ""}, ""},
            {{"pitch-down"}, Command{"pitch-down", ""}, ""},
            {{"mute"}, Command{"mute", ""}, ""},
            {{"unmute"}, Command{"unmute", ""}, ""},
            {{"toggle-mute"}, Command{"toggle-mute", ""}, ""},
            {{"talk-start"}, Command{"talk-start", ""}, ""},
            {{"talk-stop"}, Command{"talk-stop", ""}, ""},
            {{"preset", "Chipmunk"}, Command{"preset", "Chipmunk"}, ""},
            {{"preset", "Deep voice (2)"}, Command{"preset", "Deep voice (2)"}, ""},
            {{"show"}, Command{"show", ""}, ""},
            {{}, std::nullopt, "a command is missing (commands: pitch, pitch-up,"},
            {{"volume", "3"}, std::nullopt, "unknown command 'volume'"},
            {{"PITCH", "3"}, std::nullopt, "unknown command 'PITCH'"},
            {{"pitch"}, std::nullopt, "pitch needs N"},
            {{"pitch", "48"}, std::nullopt, "pitch 48 is out of range (-85 ... 47)"},
            {{"pitch", "-86"}, std::nullopt, "out of range"},
            {{"pitch", "99999999999"}, std::nullopt, "whole number"},
            {{"pitch", "3x"}, std::nullopt, "pitch takes a whole number of semitones, not '3x'"},
            {{"pitch", " 3"}, std::nullopt, "whole number"},
            {{"pitch", "-"}, std::nullopt, "whole number"},
            {{"pitch", "\n1,"}, std::nullopt, "pitch takes a whole number of semitones, not '?1,'"},
            {{"pitch", "3", "4"}, std::nullopt, "unexpected argument '4' after pitch"},
            {{"mute", "now"}, std::nullopt, "unexpected argument 'now' after mute"},
            {{"preset"}, std::nullopt, "preset needs NAME"},
            {{"preset", "../../etc/passwd"}, std::nullopt, "a preset name is"},
            {{"preset", "a;rm -rf ~"}, std::nullopt, "a preset name is"},
            {{"preset", " lead"}, std::nullopt, "a preset name is"},
            {{"preset", std::string(33, 'a')}, std::nullopt, "a preset name is"},
            {{"preset", "new\nline"}, std::nullopt, "not 'new?line'"},
            {{"preset", "\"quoted\""}, std::nullopt, "a preset name is"},
        });
}

TEST(RemoteCommandLine, HarmonetteTakesItsVerbsAndTheFileRunsVoiceLists)
{
    // A list is one to four positions from 50 to 150 with single commas between them. Empty items,
    // a trailing comma, a leading zero and a sign are all refused. Pitch and the talk verbs are
    // unknown here because each program has its own table.
    expectParses(chorus::remoteVerbs(),
        {
            {{"voices", "50"}, Command{"voices", "50"}, ""},
            {{"voices", "50,75,120,150"}, Command{"voices", "50,75,120,150"}, ""},
            {{"preset", "Choir"}, Command{"preset", "Choir"}, ""},
            {{"mute"}, Command{"mute", ""}, ""},
            {{"unmute"}, Command{"unmute", ""}, ""},
            {{"toggle-mute"}, Command{"toggle-mute", ""}, ""},
            {{"show"}, Command{"show", ""}, ""},
            {{"pitch", "3"}, std::nullopt, "unknown command 'pitch'"},
            {{"talk-start"}, std::nullopt, "unknown command 'talk-start'"},
            {{"voices"}, std::nullopt, "voices needs LIST"},
            {{"voices", "49"}, std::nullopt, "voices takes one to four slider positions, 50 ... 150"},
            {{"voices", "151"}, std::nullopt, "not '151'"},
            {{"voices", "50,60,70,80,90"}, std::nullopt, "one to four"},
            {{"voices", "50,,60"}, std::nullopt, "one to four"},
            {{"voices", "50,"}, std::nullopt, "one to four"},
            {{"voices", "0100"}, std::nullopt, "one to four"},
            {{"voices", "-50"}, std::nullopt, "one to four"},
            {{"voices", "50\n"}, std::nullopt, "not '50?'"},
        });
    // The positions keep the order in which they were typed; they are not sorted.
    EXPECT_EQ(chorus::voiceList("150,50,100"), (std::vector<int>{150, 50, 100}));
}

// The D-Bus method hands verb and argument apart: the same checks hold.
TEST(RemoteCommandLine, TheBusFormIsCheckedAsTheWords)
{
    // Here an empty argument stands for none, so pitch with an empty string is refused like pitch
    // alone, and mute accepts nothing but an empty one.
    EXPECT_EQ(remote::check(tweetle::remoteVerbs(), "pitch", "-3"), (Command{"pitch", "-3"}));
    EXPECT_THROW(remote::check(tweetle::remoteVerbs(), "mute", "x"), remote::UsageError);
    EXPECT_THROW(remote::check(tweetle::remoteVerbs(), "pitch", ""), remote::UsageError);
    EXPECT_THROW(remote::check(tweetle::remoteVerbs(), "", ""), remote::UsageError);
    EXPECT_THROW(remote::check(chorus::remoteVerbs(), "voices", "50 75"), remote::UsageError);
}

TEST(RemoteCommandLine, HelpListsEveryVerbWithItsArgument)
{
    const std::string help = remote::helpOf(tweetle::remoteVerbs());
    // The blanks around each text make the whole verb and argument match: with its closing space,
    // \"  pitch N \" cannot be satisfied by the pitch-up line.
    for (const char* line : {"  pitch N ", "  pitch-up ", "  talk-stop ", "  preset NAME ", "  show "})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_NE(remote::helpOf(chorus::remoteVerbs()).find("  voices LIST "), std::string::npos);
}

TEST(OutputGate, MuteAndPushToTalkDecideTogether)
{
    struct Case {
        const char* what;
        bool muted;
        std::optional<bool> talk;  // none: push-to-talk not used
        bool silent;
    };
    // The output is silent when muted, or when push-to-talk is in use and the key is not held.
    // Mute wins over a held key, as the last case shows.
    const Case cases[] = {
        {"nothing used", false, std::nullopt, false},
        {"muted", true, std::nullopt, true},
        {"talk key held", false, true, false},
        {"talk key let go", false, false, true},
        {"muted while the talk key is held", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        live::OutputGate gate;
        gate.setMuted(c.muted);
        // Any call to talk turns push-to-talk on, so it is left out where the case does not use
        // it.
        if (c.talk)
            gate.talk(*c.talk);
        EXPECT_EQ(gate.silent(), c.silent);
        EXPECT_EQ(gate.pushToTalk(), c.talk.has_value());
    }
    // The key is let go, which silences the gate; turning push-to-talk off must then lift that
    // silence without a further key press.
    live::OutputGate gate;
    gate.talk(false);
    gate.setPushToTalk(false);
    EXPECT_FALSE(gate.silent()) << "push-to-talk turned off lets the voice out";
}

// --- what a checked command does --------------------------------------------

class FakeTweetle final : public tweetle::RemoteTarget {
public:
    // The limits of the voice in use. They start at the classic range, and a case narrows them to
    // stand for the natural voice.
    int low = -85;
    int high = 47;
    // Starts away from both limits, so a step up or down and an unchanged pitch can be told apart.
    int pitch = 6;
    int gateChanges = 0;
    int shown = 0;
    bool isClosed = false;
    std::vector<std::string> presets{"Chipmunk"};
    std::string recalled;
    live::OutputGate outputGate;

    int lowestPitch() const override { return low; }
    int highestPitch() const override { return high; }
    void setPitch(int semitones) override { pitch = semitones; }
    // Stops at the limit instead of going past it.
    void pitchUp() override { pitch = std::min(pitch + 1, high); }
    void pitchDown() override { pitch = std::max(pitch - 1, low); }
    // Hands out the gate itself, so a command changes it directly and reports the change through
    // gateChanged.
    live::OutputGate& gate() override { return outputGate; }
    void gateChanged() override { ++gateChanges; }
    // Returning false is what makes carryOut answer that there is no such preset. The name is kept
    // in recalled only on success, and unlike the real list this one compares case.
    bool recallPreset(const std::string& name) override
    {
        if (std::find(presets.begin(), presets.end(), name) == presets.end())
            return false;
        recalled = name;
        return true;
    }
    void showWindow() override { ++shown; }
    bool closed() const override { return isClosed; }
};

TEST(TweetleRemoteCommands, EachCommandActsAsItsControlAndARefusalChangesNothing)
{
    struct Case {
        const char* what;
        Command command;
        int low, high;    // the voice in use
        std::string why;  // part of the refusal; empty: carried out
        int pitch;        // afterwards, from 6
        bool silent;      // afterwards
    };
    // Pitch 13 passes the parser's wide range but not the -12 to 12 of the voice in use, so it is
    // refused here and the pitch stays at 6. Talk-start alone leaves the output audible, because
    // the key counts as held.
    const Case cases[] = {
        {"pitch", {"pitch", "-12"}, -85, 47, "", -12, false},
        {"pitch at the top", {"pitch", "47"}, -85, 47, "", 47, false},
        {"pitch beyond the natural voice", {"pitch", "13"}, -12, 12, "out of range for the voice in use (-12 ... 12)",
            6, false},
        {"up", {"pitch-up", ""}, -85, 47, "", 7, false},
        {"down", {"pitch-down", ""}, -85, 47, "", 5, false},
        {"mute", {"mute", ""}, -85, 47, "", 6, true},
        {"toggle", {"toggle-mute", ""}, -85, 47, "", 6, true},
        {"talk-stop", {"talk-stop", ""}, -85, 47, "", 6, true},
        {"talk-start", {"talk-start", ""}, -85, 47, "", 6, false},
        {"unknown preset", {"preset", "Robot"}, -85, 47, "there is no preset named 'Robot'", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new target for each case, so every one starts from pitch 6 with an open gate.
        FakeTweetle target;
        target.low = c.low;
        target.high = c.high;
        const std::string why = tweetle::carryOut(c.command, target);
        if (c.why.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(target.pitch, c.pitch);
        EXPECT_EQ(target.outputGate.silent(), c.silent);
    }
}

TEST(TweetleRemoteCommands, MuteCommandsFollowEachOtherAndTellTheWindow)
{
    FakeTweetle target;
    // The steps build on one another. After the second mute the output stays silent through
    // talk-start, since mute outweighs the held key; unmute then lets the voice out, and talk-stop
    // silences it again.
    const std::pair<const char*, bool> steps[] = {{"toggle-mute", true}, {"toggle-mute", false}, {"unmute", false},
        {"mute", true}, {"mute", true}, {"talk-start", true}, {"unmute", false}, {"talk-stop", true}};
    int n = 0;
    for (const auto& [verb, silent] : steps) {
        SCOPED_TRACE(verb);
        EXPECT_EQ(tweetle::carryOut({verb, ""}, target), "");
        EXPECT_EQ(target.outputGate.silent(), silent);
        // The window is told after each command, even when nothing changed, as with unmute on an
        // open gate. The count ends at 8.
        EXPECT_EQ(target.gateChanges, ++n);
    }
    EXPECT_EQ(tweetle::carryOut({"preset", "Chipmunk"}, target), "");
    EXPECT_EQ(target.recalled, "Chipmunk");
    EXPECT_EQ(tweetle::carryOut({"show", ""}, target), "");
    EXPECT_EQ(target.shown, 1);
    // Closing is checked before the command acts. The count is still 8 afterwards, so neither this
    // refused mute nor the preset and show commands before it reported a gate change.
    target.isClosed = true;
    EXPECT_EQ(tweetle::carryOut({"mute", ""}, target), "tweetle is closing");
    EXPECT_EQ(target.gateChanges, n);
}

// Records the last positions it was given and counts gate notifications. It knows one preset,
// Choir, and showing its window does nothing.
class FakeHarmonette final : public chorus::RemoteTarget {
public:
    std::vector<int> voices;
    live::OutputGate outputGate;
    int gateChanges = 0;
    bool isClosed = false;

    void setVoices(const std::vector<int>& positions) override { voices = positions; }
    live::OutputGate& gate() override { return outputGate; }
    void gateChanged() override { ++gateChanges; }
    bool recallPreset(const std::string& name) override { return name == "Choir"; }
    void showWindow() override { }
    bool closed() const override { return isClosed; }
};

TEST(HarmonetteRemoteCommands, VoicesMuteAndPresets)
{
    FakeHarmonette target;
    EXPECT_EQ(chorus::carryOut({"voices", "80,120"}, target), "");
    EXPECT_EQ(target.voices, (std::vector<int>{80, 120}));
    EXPECT_EQ(chorus::carryOut({"toggle-mute", ""}, target), "");
    EXPECT_TRUE(target.outputGate.silent());
    EXPECT_EQ(chorus::carryOut({"unmute", ""}, target), "");
    EXPECT_FALSE(target.outputGate.silent());
    // One notification for each of the two mute commands; setting the voices added none.
    EXPECT_EQ(target.gateChanges, 2);
    EXPECT_EQ(chorus::carryOut({"preset", "Choir"}, target), "");
    EXPECT_EQ(chorus::carryOut({"preset", "Octaves"}, target), "there is no preset named 'Octaves'");
    // Once the target is closed, the command is refused with the program's name and the earlier
    // positions 80 and 120 stay in place.
    target.isClosed = true;
    EXPECT_EQ(chorus::carryOut({"voices", "50"}, target), "harmonette is closing");
    EXPECT_EQ(target.voices, (std::vector<int>{80, 120}));
}

}  // namespace
