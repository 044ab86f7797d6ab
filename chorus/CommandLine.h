#pragma once
// harmonette's command line: the window, or a file run (--input, --output,
// --voices, --keep-rate), help and version, read through one table of
// options. No Qt: it is read before any window object exists.

#include <optional>
#include <string>
#include <vector>

namespace chorus {

// Slider positions a voice takes (factor = position / 100).
inline constexpr int kVoiceMin = 50;
inline constexpr int kVoiceMax = 150;

// What the command line asks for.
struct HarmonetteCommand {
    enum class Run { Window, File, Help, Version };
    Run run = Run::Window;
    std::string input;   // --input: a path, or "-" for standard input
    std::string output;  // --output: a path, or "-" for standard output
    // --voices: positions of voices 1, 2, ... (one to four); the stored ones when absent.
    std::optional<std::vector<int>> voices;
    bool keepRate = false;  // --keep-rate: write at the input's rate
    // Left for the window: the toolkit's own options.
    std::vector<std::string> windowArguments;
};

// Reads argv (argv[0] is the program). A command line without long options
// (nor -h) goes to the window untouched. Throws filemode::CommandLineError
// for wrong usage (status 2) or a value out of range (status 1).
HarmonetteCommand parseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string helpText();

}  // namespace chorus
