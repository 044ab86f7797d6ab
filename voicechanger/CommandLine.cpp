/*
 * Turns the program's arguments into a TweetleCommand and builds the help text, both from one
 * option table. parseCommandLine hands that table to filemode::readCommandLine, whose entries
 * carry handlers that write into the command, and then settles what depends on several options
 * together. Bad values leave as CommandLineError with an exit status, so no half-checked command
 * is returned. The bare starting pitch takes a separate, lenient path: scanDecimal reads what it
 * can and startingPitch clamps the result instead of refusing it.
 */
#include "voicechanger/CommandLine.h"

#include "voicechanger/PitchEngine.h"
#include "voicechanger/RemoteCommands.h"

#include "filemode/OptionTable.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace tweetle {

namespace {

// The six white space characters of the C locale, spelled out so that the result does not depend
// on the current locale and a negative char is harmless.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using filemode::CommandLineError;
using filemode::OptionScope;
using Option = filemode::Option<TweetleCommand>;

// Refusing an empty value keeps an empty input or output in the command meaning that the option
// was not given. "-" is not empty and passes through unchanged.
std::string fileName(std::string_view option, std::string_view value)
{
    if (value.empty())
        throw CommandLineError(filemode::kExitUsage, std::string(option) + " needs a file name");
    return std::string(value);
}

void applyPitch(TweetleCommand& command, std::string_view value)
{
    // A whole number and nothing else: the window's lenient reading would
    // take "5x" as 5, which a script should hear about.
    const std::size_t digits = value.starts_with('-') || value.starts_with('+') ? 1 : 0;
    // The size test is needed because all_of is true for an empty range: without it "", "+" and
    // "-" would count as whole numbers.
    const bool whole = value.size() > digits && std::all_of(value.begin() + static_cast<std::ptrdiff_t>(digits),
                                                    value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!whole)
        throw CommandLineError(
            filemode::kExitUsage, "--pitch takes a whole number of semitones, not '" + std::string(value) + "'");
    // The dereference relies on the check above: at least one digit is present, so scanDecimal
    // returns a value. A number too long for long long saturates and then fails the range test
    // below.
    const long long pitch = *scanDecimal(value);
    // Malformed text is wrong usage, but a well-formed number outside the range is a failure,
    // hence the different exit status. The narrower natural range cannot be tested here, since
    // --voice may still follow.
    if (pitch < kPitchMin || pitch > kPitchMax)
        throw CommandLineError(filemode::kExitFailure, "--pitch " + std::string(value) + " is out of range (" +
                                                           std::to_string(kPitchMin) + " ... " +
                                                           std::to_string(kPitchMax) + ")");
    command.pitch = static_cast<int>(pitch);
}

void applyVoice(TweetleCommand& command, std::string_view value)
{
    if (value == "classic")
        command.voice = Voice::Classic;
    else if (value == "natural")
        command.voice = Voice::Natural;
    else
        throw CommandLineError(
            filemode::kExitUsage, "--voice takes classic or natural, not '" + std::string(value) + "'");
}

constexpr std::array kOptions{
    Option{"--input", "", "IN", "sound file to change (WAV, FLAC, Ogg Vorbis, ...); - reads standard input",
        OptionScope::File, [](TweetleCommand& c, std::string_view v) { c.input = fileName("--input", v); }},
    Option{"--output", "", "OUT", "file to write, WAV or FLAC by its extension; - writes WAV to standard output",
        OptionScope::File, [](TweetleCommand& c, std::string_view v) { c.output = fileName("--output", v); }},
    Option{"--pitch", "", "SEMITONES", "pitch change in semitones, -85 ... 47, natural voice -12 ... 12 (default 6)",
        OptionScope::Any, applyPitch},
    Option{"--voice", "", "VOICE", "classic (default), or natural: formants kept, 20 ms delay", OptionScope::Any,
        applyVoice},
    // The window takes them off its command line (platform/pulse/VirtualMic.h); a file run refuses them.
    Option{"--virtual-mic", "", "", "offer the changed voice to other programs as the Tweetle Microphone",
        OptionScope::Window, [](TweetleCommand&, std::string_view) {}},
    Option{"--hear-myself", "", "", "with the Tweetle Microphone, also hear the voice on the default output",
        OptionScope::Window, [](TweetleCommand&, std::string_view) {}},
    // Read before this table (main.cpp): here only when it is not first.
    Option{"--remote", "", "COMMAND", "send COMMAND to the running tweetle (first on the line; see below)",
        OptionScope::Any,
        [](TweetleCommand&, std::string_view) {
            throw CommandLineError(filemode::kExitUsage, "--remote comes first: tweetle --remote COMMAND [ARGUMENT]");
        }},
    Option{"--help", "-h", "", "show this help and exit", OptionScope::Any,
        [](TweetleCommand& c, std::string_view) { c.run = TweetleCommand::Run::Help; }},
    Option{"--version", "", "", "show the version and exit", OptionScope::Any,
        [](TweetleCommand& c, std::string_view) {
            // Help wins over version in either order: the --help handler overwrites whatever is
            // set, and this test keeps a later --version from replacing it.
            if (c.run != TweetleCommand::Run::Help)
                c.run = TweetleCommand::Run::Version;
        }},
};

}  // namespace

std::optional<long long> scanDecimal(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude as a negative number so that the lowest value fits.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    long long value = 0;
    bool anyDigit = false;
    bool saturated = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        anyDigit = true;
        const int digit = text[pos] - '0';
        if (saturated)
            continue;
        // Tests whether value * 10 - digit would fall below lowest, without computing it. With
        // value at -922337203685477580, a digit 8 gives a bound of -922337203685477580 and is
        // accepted, landing exactly on lowest; a digit 9 gives -922337203685477579 and saturates.
        if (value < (lowest + digit) / 10) {
            saturated = true;
            value = lowest;
            continue;
        }
        value = value * 10 - digit;
    }
    if (!anyDigit)
        return std::nullopt;
    // The accumulated value is already negative, so "-12" is returned as it stands.
    if (negative)
        return value;
    // The magnitude of lowest is one more than the largest long long, so negating it would
    // overflow; 9223372036854775808 therefore becomes the maximum.
    if (saturated || value == lowest)
        return std::numeric_limits<long long>::max();
    return -value;
}

// Gives an empty string when there are no arguments. Quoting is not restored, so an argument
// containing spaces can't be told from several.
std::string commandLineTail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

int startingPitch(std::string_view commandLine)
{
    const std::optional<long long> read = scanDecimal(commandLine);
    if (!read)
        return kDefaultPitch;
    // Clamped while still a long long; narrowing to int first could turn a huge number into an
    // unrelated one within the range.
    return static_cast<int>(std::clamp<long long>(*read, kPitchMin, kPitchMax));
}

TweetleCommand parseCommandLine(int argc, const char* const* argv)
{
    TweetleCommand command;
    filemode::readCommandLine(std::span<const Option>(kOptions), argc, argv, command);
    // Only a file run gets the default here. A window run keeps pitch empty when --pitch is
    // absent, so the two cases stay distinguishable.
    if (command.run == TweetleCommand::Run::File && !command.pitch)
        command.pitch = kDefaultPitch;
    // Checked after all options are read, so their order does not matter: "--pitch 20 --voice
    // natural" passes applyPitch and is refused here, as is the reverse order. Without a pitch
    // there is nothing to check.
    if (command.voice == Voice::Natural && command.pitch &&
        (*command.pitch < kNaturalPitchMin || *command.pitch > kNaturalPitchMax))
        throw CommandLineError(filemode::kExitFailure,
            "--pitch " + std::to_string(*command.pitch) + " is out of range for the natural voice (" +
                std::to_string(kNaturalPitchMin) + " ... " + std::to_string(kNaturalPitchMax) + ")");
    return command;
}

// The option and remote command lists are generated, so a new entry in kOptions appears by itself.
// The default of 6 in the prose is literal text and must be changed along with kDefaultPitch.
std::string helpText()
{
    return "Usage: tweetle [SEMITONES]\n"
           "       tweetle --input IN --output OUT [--pitch SEMITONES] [--voice classic|natural]\n"
           "       tweetle --remote COMMAND [ARGUMENT]\n"
           "\n"
           "Changes the pitch of your voice. Without --input and --output tweetle opens\n"
           "its window and changes the microphone live, starting at SEMITONES (default 6).\n"
           "With them it changes a sound file the same way and writes it to OUT, at the\n"
           "input's rate, channels and sample format.\n"
           "\n"
           "Options:\n" +
           filemode::helpOf(std::span<const Option>(kOptions)) +
           "\n"
           "Remote commands, to the tweetle running in this session (D-Bus name\n"
           "org.example.Tweetle), e.g. for a key bound in the desktop's settings:\n" +
           remote::helpOf(remoteVerbs()) +
           "\n"
           "Exit status: 0 done (also when IN ends before its header says: a warning\n"
           "tells), 1 the file run failed, 2 wrong usage. A run ended by a signal leaves\n"
           "no file behind. --remote: 0 done, 1 no answer, 2 a wrong command or\n"
           "argument (nothing changed), 3 no tweetle running (nothing sent or started).\n";
}
}  // namespace tweetle
