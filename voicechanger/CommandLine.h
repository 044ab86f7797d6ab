#pragma once
// The starting pitch taken from the command line.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tweetle
