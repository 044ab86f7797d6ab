/*
 * Checks commands against a program's table of verbs and carries out the ones programs share.
 * parse() settles how many words there may be and hands on to check(), which looks up the verb and
 * tests its argument; both report bad input by throwing UsageError. carryOutShared() takes a
 * checked command and instead returns the reason for a refusal, empty when done. Text from outside
 * goes through printable() before it enters a message.
 */
#include "remote/RemoteCommand.h"

#include "live/OutputGate.h"

#include <algorithm>

namespace remote {

namespace {

const Verb* find(std::span<const Verb> table, std::string_view name)
{
    const auto it = std::find_if(table.begin(), table.end(), [name](const Verb& v) { return v.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string verbList(std::span<const Verb> table)
{
    std::string list;
    for (const Verb& v : table) {
        if (!list.empty())
            list += ", ";
        list += v.name;
    }
    return list;
}

std::string shown(std::string_view text)
{
    return printable(text);
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 40))
        out += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > 40)
        out += "...";
    return out;
}

Command check(std::span<const Verb> table, std::string_view verb, std::string_view argument)
{
    const Verb* row = find(table, verb);
    if (!row)
        throw UsageError("unknown command '" + shown(verb) + "' (commands: " + verbList(table) + ")");
    if (row->argument.empty()) {
        if (!argument.empty())
            throw UsageError(std::string(row->name) + " takes no argument, not '" + shown(argument) + "'");
        return {std::string(row->name), {}};
    }
    if (argument.empty())
        throw UsageError(std::string(row->name) + " needs " + std::string(row->argument));
    // A verb whose argument text is not empty must have its check set, as it is called here
    // without a test.
    if (std::string why = row->check(argument); !why.empty())
        throw UsageError(why);
    return {std::string(row->name), std::string(argument)};
}

Command parse(std::span<const Verb> table, std::span<const std::string> words)
{
    if (words.empty())
        throw UsageError("a command is missing (commands: " + verbList(table) + ")");
    const Verb* row = find(table, words[0]);
    // The verb itself counts: 1 word without an argument, 2 with one. For "mute now" wanted is 1,
    // so words[1], "now", is reported as unexpected. An unknown verb passes both tests below and
    // is refused by check(), which lists the commands.
    const std::size_t wanted = row && !row->argument.empty() ? 2 : 1;
    if (row && words.size() > wanted)
        throw UsageError("unexpected argument '" + shown(words[wanted]) + "' after " + std::string(row->name));
    if (row && wanted == 2 && words.size() < 2)
        throw UsageError(std::string(row->name) + " needs " + std::string(row->argument));
    return check(table, words[0], words.size() > 1 ? std::string_view(words[1]) : std::string_view());
}

std::string helpOf(std::span<const Verb> table)
{
    std::size_t width = 0;
    // The widest left column sets the width, the 1 being the space before the argument. If it is
    // 11, a verb of 4 letters without argument is followed by 11 - 4 + 3 = 10 spaces.
    for (const Verb& v : table)
        width = std::max(width, v.name.size() + (v.argument.empty() ? 0 : 1 + v.argument.size()));
    std::string text;
    for (const Verb& v : table) {
        std::string left(v.name);
        if (!v.argument.empty())
            left += " " + std::string(v.argument);
        text += "  " + left + std::string(width - left.size() + 3, ' ') + std::string(v.help) + "\n";
    }
    return text;
}

std::string checkPresetName(std::string_view name)
{
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
               c == '_' || c == '.' || c == '+' || c == '(' || c == ')';
    };
    // The test for an empty name comes first, since front() and back() need at least one
    // character. '=' and ';' are not among the allowed ones because they separate the stored
    // presets.
    if (name.empty() || name.size() > kPresetNameMax || !std::all_of(name.begin(), name.end(), allowed) ||
        name.front() == ' ' || name.back() == ' ')
        return "a preset name is 1 ... " + std::to_string(kPresetNameMax) +
               " letters, digits, spaces (not at either end) and - _ . + ( ), not '" + shown(name) + "'";
    return {};
}

std::string carryOutShared(const Command& command, SharedTarget& target)
{
    const std::string& verb = command.verb;
    if (verb == "mute" || verb == "unmute" || verb == "toggle-mute") {
        live::OutputGate& gate = target.gate();
        // "unmute" fails both halves and gives false; "toggle-mute" gives the opposite of the
        // present state. gateChanged() follows even when the state was already the one asked for.
        gate.setMuted(verb == "mute" || (verb == "toggle-mute" && !gate.muted()));
        target.gateChanged();
    } else if (verb == "preset") {
        if (!target.recallPreset(command.argument))
            return "there is no preset named '" + printable(command.argument) + "'";
    } else if (verb == "show") {
        target.showWindow();
    } else {
        return "unknown command '" + printable(verb) + "'";
    }
    return {};
}

}  // namespace remote
