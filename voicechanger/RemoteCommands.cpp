/*
 * Carries out tweetle's own remote commands as calls on a RemoteTarget and supplies the verb table
 * they are checked against. A pitch passes two tests: checkPitch holds it to the fixed bounds
 * kPitchMin and kPitchMax without needing a window, and carryOut then holds it to the range of the
 * voice in use. Verbs that carryOut does not know are passed on to remote::carryOutShared. Checks
 * and commands answer alike: an empty string means accepted, other text is the reason for the
 * refusal.
 */
#include "voicechanger/RemoteCommands.h"

#include "voicechanger/PitchEngine.h"

#include "live/OutputGate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace tweetle {

namespace {

// A whole number of semitones: an optional sign and at most four digits.
std::optional<int> wholeNumber(std::string_view text)
{
    // Skips one sign at most, so "+-5" leaves "-5" as the digits and is refused below.
    const std::size_t sign = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    const std::string_view digits = text.substr(sign);
    // An empty rest covers both "" and a lone sign. Four digits keep the value at 9999 or less, so
    // the conversion cannot overflow and its result needs no check.
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    // from_chars accepts no plus sign, so it gets the bare digits and the sign is applied
    // afterwards: "-12" is read as 12 and returned as -12.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return text.starts_with('-') ? -value : value;
}

std::string range(int low, int high)
{
    return "(" + std::to_string(low) + " ... " + std::to_string(high) + ")";
}

std::string checkPitch(std::string_view argument)
{
    const std::optional<int> pitch = wholeNumber(argument);
    if (!pitch)
        return "pitch takes a whole number of semitones, not '" + remote::printable(argument) + "'";
    if (*pitch < kPitchMin || *pitch > kPitchMax)
        return "pitch " + remote::printable(argument) + " is out of range " + range(kPitchMin, kPitchMax);
    return {};
}

constexpr std::array kVerbs{
    remote::Verb{"pitch", "N", "set the pitch to N semitones (-85 ... 47, natural voice -12 ... 12)", checkPitch},
    remote::Verb{"pitch-up", "", "one semitone up, as the > button", nullptr},
    remote::Verb{"pitch-down", "", "one semitone down, as the < button", nullptr},
    remote::Verb{"mute", "", "play silence instead of the voice (the loop runs on)", nullptr},
    remote::Verb{"unmute", "", "play the voice again", nullptr},
    remote::Verb{"toggle-mute", "", "mute or unmute", nullptr},
    remote::Verb{"talk-start", "", "push-to-talk: the voice goes out from now ...", nullptr},
    remote::Verb{"talk-stop", "", "... until now; push-to-talk stays in use", nullptr},
    remote::Verb{"preset", "NAME", "recall the preset NAME (pitch and voice)", remote::checkPresetName},
    remote::Verb{"show", "", "bring the window to the front", nullptr},
};

}  // namespace

std::span<const remote::Verb> remoteVerbs()
{
    // The table has static storage, so the span stays valid for the whole run.
    return kVerbs;
}

std::string carryOut(const remote::Command& command, RemoteTarget& target)
{
    // Tested before any verb, so that no command reaches the controls of a window that is going
    // away.
    if (target.closed())
        return "tweetle is closing";
    const std::string& verb = command.verb;
    if (verb == "pitch") {
        // The command carries only text, so the number is parsed again. If that fails, checkPitch
        // fails on the same text and words the refusal.
        const std::optional<int> pitch = wholeNumber(command.argument);
        if (!pitch)
            return checkPitch(command.argument);
        // The voice can change between commands, so its range is asked for now. With a voice that
        // ends at 12, "pitch 20" passes the table's check but is refused here, before anything is
        // set.
        if (*pitch < target.lowestPitch() || *pitch > target.highestPitch())
            return "pitch " + remote::printable(command.argument) + " is out of range for the voice in use " +
                   range(target.lowestPitch(), target.highestPitch());
        target.setPitch(*pitch);
    } else if (verb == "pitch-up") {
        target.pitchUp();
    } else if (verb == "pitch-down") {
        target.pitchDown();
    } else if (verb == "talk-start" || verb == "talk-stop") {
        // One call serves both verbs: the comparison gives true for talk-start and false for
        // talk-stop. The target is told only after the gate has changed.
        target.gate().talk(verb == "talk-start");
        target.gateChanged();
    } else {
        // mute, unmute, toggle-mute, preset and show arrive here.
        return remote::carryOutShared(command, target);
    }
    return {};
}

std::vector<remote::ShortcutAction> ownShortcuts()
{
    // The last field is the command for releasing the keys. Only push-to-talk has one; the others
    // act on the press alone.
    return {
        {"pitch-up", "Pitch up", {"pitch-up", {}}, std::nullopt},
        {"pitch-down", "Pitch down", {"pitch-down", {}}, std::nullopt},
        {"toggle-mute", "Mute on or off", {"toggle-mute", {}}, std::nullopt},
        {"push-to-talk", "Push to talk (hold)", {"talk-start", {}}, remote::Command{"talk-stop", {}}},
    };
}

}  // namespace tweetle
