/*
 * Defines the commands harmonette accepts from outside and carries them out on a RemoteTarget. The
 * verb table pairs a name and help text with an optional argument check, and carryOut() handles
 * "voices" itself and hands other verbs to the shared remote code. Check and execution use the
 * same parser, voiceList(), so they agree on what a valid list is. Problems come back as text; for
 * "voices", an empty string means success.
 */
#include "chorus/RemoteCommands.h"

#include "chorus/CommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace chorus {

namespace {

std::string checkVoices(std::string_view argument)
{
    if (!voiceList(argument))
        return "voices takes one to four slider positions, " + std::to_string(kVoiceMin) + " ... " +
               std::to_string(kVoiceMax) + ", such as 50,75,120, not '" + remote::printable(argument) + "'";
    return {};
}

// A verb added here also needs a branch in carryOut(), unless remote::carryOutShared() handles it.
// The null check marks verbs without an argument.
constexpr std::array kVerbs{
    remote::Verb{
        "voices", "LIST", "positions of voices 1-4, 50 ... 150 (e.g. 50,75): those sing, the rest not", checkVoices},
    remote::Verb{"preset", "NAME", "recall the preset NAME (sliders and ticks)", remote::checkPresetName},
    remote::Verb{"mute", "", "play silence instead of the choir (the loop runs on)", nullptr},
    remote::Verb{"unmute", "", "play the choir again", nullptr},
    remote::Verb{"toggle-mute", "", "mute or unmute", nullptr},
    remote::Verb{"show", "", "bring the window to the front", nullptr},
};

}  // namespace

std::span<const remote::Verb> remoteVerbs()
{
    return kVerbs;
}

// Parses strictly: "50,75,120" gives {50, 75, 120}, while an empty list, "50,", "50, 75" and a
// fifth position give nullopt.
std::optional<std::vector<int>> voiceList(std::string_view list)
{
    std::vector<int> positions;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        // At most three digits means at most 999, so from_chars() below can neither fail nor
        // overflow and its result needs no test.
        if (item.empty() || item.size() > 3 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int position = 0;
        std::from_chars(item.data(), item.data() + item.size(), position);
        if (position < kVoiceMin || position > kVoiceMax || positions.size() == 4)
            return std::nullopt;
        positions.push_back(position);
        if (comma == std::string_view::npos)
            return positions;
        start = comma + 1;
    }
}

std::string carryOut(const remote::Command& command, RemoteTarget& target)
{
    // Tested before the verb, so a closing window is not changed by any command.
    if (target.closed())
        return "harmonette is closing";
    const std::string& verb = command.verb;
    if (verb == "voices") {
        const std::optional<std::vector<int>> positions = voiceList(command.argument);
        // Parsed again here, so the dereference below does not depend on the caller having run the
        // verb's check.
        if (!positions)
            return checkVoices(command.argument);
        target.setVoices(*positions);
    } else {
        return remote::carryOutShared(command, target);
    }
    return {};
}

std::vector<remote::ShortcutAction> ownShortcuts()
{
    return {{"toggle-mute", "Mute on or off", {"toggle-mute", {}}, std::nullopt}};
}

}  // namespace chorus
