/*
 * Turns argv into a HarmonetteCommand through one table, kOptions, whose rows pair an option's
 * spelling, help text and scope with a handler that writes the value into the command.
 * parseCommandLine hands the table to filemode::readCommandLine, and helpText prints its option
 * list from the same table, so a new row reaches both. A handler refuses a value by throwing
 * CommandLineError with an exit status, which differs for a malformed value and one out of range.
 */
#include "chorus/CommandLine.h"

#include "chorus/RemoteCommands.h"

#include "filemode/OptionTable.h"

#include <algorithm>
#include <array>
#include <span>

namespace chorus {

namespace {

using filemode::CommandLineError;
using filemode::OptionScope;
using Option = filemode::Option<HarmonetteCommand>;

// The option's name is passed in just for the message. A value of "-" goes through like a path,
// and nothing is opened or looked up here.
std::string fileName(std::string_view option, std::string_view value)
{
    if (value.empty())
        throw CommandLineError(filemode::kExitUsage, std::string(option) + " needs a file name");
    return std::string(value);
}

// Positions gather in a local vector, so command.voices is assigned after every item and the count
// have passed. "50,75" gives {50, 75}, with no entry for voices 3 and 4.
void applyVoices(HarmonetteCommand& command, std::string_view value)
{
    std::vector<int> positions;
    std::size_t start = 0;
    for (;;) {
        // For "50,75" the comma at 2 gives "50" and start becomes 3. The next search finds no
        // comma, so the rest, "75", is the last item.
        const std::size_t comma = value.find(',', start);
        const std::string_view item = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
        // At most nine digits keep std::stoi within a 32-bit int. An empty list, a trailing comma,
        // a sign or a space all end here, so "-50" is wrong usage, not a value out of range.
        if (item.empty() || item.size() > 9 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw CommandLineError(filemode::kExitUsage,
                "--voices takes slider positions such as 50,75,120, not '" + std::string(value) + "'");
        const int position = std::stoi(std::string(item));
        // Both ends are allowed: 50 and 150 pass, 49 and 151 are refused.
        if (position < kVoiceMin || position > kVoiceMax)
            throw CommandLineError(filemode::kExitFailure, "--voices: " + std::string(item) + " is out of range (" +
                                                               std::to_string(kVoiceMin) + " ... " +
                                                               std::to_string(kVoiceMax) + ")");
        positions.push_back(position);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // A lower check is not needed, because the first pass of the loop either adds a position or
    // throws. Five good positions reach this line; a malformed one among them is reported first.
    if (positions.size() > 4)
        throw CommandLineError(
            filemode::kExitFailure, "--voices takes one to four positions, not " + std::to_string(positions.size()));
    command.voices = std::move(positions);
}

constexpr std::array kOptions{
    Option{"--input", "", "IN", "sound file to sing (WAV, FLAC, Ogg Vorbis, ...); - reads standard input",
        OptionScope::File, [](HarmonetteCommand& c, std::string_view v) { c.input = fileName("--input", v); }},
    Option{"--output", "", "OUT", "file to write, WAV or FLAC by its extension; - writes WAV to standard output",
        OptionScope::File, [](HarmonetteCommand& c, std::string_view v) { c.output = fileName("--output", v); }},
    Option{"--voices", "", "LIST",
        "slider positions of voices 1-4, 50 ... 150, e.g. 50,75 (default: the stored ones, all four voices)",
        OptionScope::File, applyVoices},
    Option{"--keep-rate", "", "", "write at the input's sample rate instead of 22050 Hz", OptionScope::File,
        [](HarmonetteCommand& c, std::string_view) { c.keepRate = true; }},
    // The window takes them off its command line (platform/pulse/VirtualMic.h); a file run refuses them.
    Option{"--virtual-mic", "", "", "sing into the Harmonette Microphone for other programs, not the output",
        OptionScope::Window, [](HarmonetteCommand&, std::string_view) {}},
    Option{"--hear-myself", "", "", "with the Harmonette Microphone, also hear the chorus on the default output",
        OptionScope::Window, [](HarmonetteCommand&, std::string_view) {}},
    // Read before this table (main.cpp): here only when it is not first.
    Option{"--remote", "", "COMMAND", "send COMMAND to the running harmonette (first on the line; see below)",
        OptionScope::Any,
        [](HarmonetteCommand&, std::string_view) {
            // The handler throws whatever COMMAND is: a --remote that gets this far is in the
            // wrong place.
            throw CommandLineError(
                filemode::kExitUsage, "--remote comes first: harmonette --remote COMMAND [ARGUMENT]");
        }},
    Option{"--help", "-h", "", "show this help and exit", OptionScope::Any,
        [](HarmonetteCommand& c, std::string_view) { c.run = HarmonetteCommand::Run::Help; }},
    Option{"--version", "", "", "show the version and exit", OptionScope::Any,
        [](HarmonetteCommand& c, std::string_view) {
            // Help wins in either order: "--help --version" keeps Help here, and "--version
            // --help" has its Version overwritten.
            if (c.run != HarmonetteCommand::Run::Help)
                c.run = HarmonetteCommand::Run::Version;
        }},
};

}  // namespace

HarmonetteCommand parseCommandLine(int argc, const char* const* argv)
{
    HarmonetteCommand command;
    // The command starts from its defaults, so an option that is not given leaves the window run,
    // no voices and the fixed rate. Exceptions pass on to the caller.
    filemode::readCommandLine(std::span<const Option>(kOptions), argc, argv, command);
    return command;
}

std::string helpText()
{
    // The option and remote command lists are generated; the usage lines and exit statuses are
    // fixed text and must be kept in step by hand.
    return "Usage: harmonette\n"
           "       harmonette --input IN --output OUT [--voices LIST] [--keep-rate]\n"
           "       harmonette --remote COMMAND [ARGUMENT]\n"
           "\n"
           "Sings your voice back as a choir of up to four voices. Without --input and\n"
           "--output harmonette opens its window. With them it sings a sound file: the\n"
           "sound is taken to 22050 Hz, 8-bit mono, as the window records it, and the\n"
           "voices are written as 8-bit mono at 22050 Hz (16-bit at the input's rate\n"
           "with --keep-rate).\n"
           "\n"
           "Options:\n" +
           filemode::helpOf(std::span<const Option>(kOptions)) +
           "\n"
           "Remote commands, to the harmonette running in this session (D-Bus name\n"
           "org.example.Harmonette), e.g. for a key bound in the desktop's settings:\n" +
           remote::helpOf(remoteVerbs()) +
           "\n"
           "Exit status: 0 done (also when IN ends before its header says: a warning\n"
           "tells), 1 the file run failed, 2 wrong usage. A run ended by a signal leaves\n"
           "no file behind. --remote: 0 done, 1 no answer, 2 a wrong command or\n"
           "argument (nothing changed), 3 no harmonette running (nothing sent or started).\n";
}

}  // namespace chorus
