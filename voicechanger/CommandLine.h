#pragma once
// tweetle's command line: the starting pitch of the window, or a file run
// (--input, --output, --pitch), help and version, read through one table of
// options. No Qt: it is read before any window object exists.

#include "voicechanger/PitchEngine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tweetle {

// Pitch used when the command line gives none, in semitones.
inline constexpr int kDefaultPitch = 6;

// Reads one decimal integer the way "%d" does: leading white space skipped,
// an optional sign, then at least one digit; anything after it is ignored.
// Values beyond the range of long long saturate. Nothing when no digit is read.
std::optional<long long> scanDecimal(std::string_view text);

// The command line text after the program name, arguments joined by one space.
std::string commandLineTail(int argc, const char* const* argv);

// Starting pitch in semitones: the number read from `commandLine`, or
// kDefaultPitch when none is read, kept within the engine's working range.
int startingPitch(std::string_view commandLine);

// What the command line asks for.
struct TweetleCommand {
    enum class Run { Window, File, Help, Version };
    Run run = Run::Window;
    std::optional<int> pitch;    // --pitch, semitones, within the working range of the voice
    std::optional<Voice> voice;  // --voice
    std::string input;           // --input: a path, or "-" for standard input
    std::string output;          // --output: a path, or "-" for standard output
    // Left for the window: the toolkit's own options and a bare starting pitch.
    std::vector<std::string> windowArguments;
};

// Reads argv (argv[0] is the program). A command line without long options
// (nor -h) goes to the window untouched, as it always did. Throws
// filemode::CommandLineError for wrong usage (status 2) or a value out of
// range (status 1).
TweetleCommand parseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string helpText();

}  // namespace tweetle
