#pragma once
// harmonette without its window: help, version and the file run, which sings
// a sound file through the same block transformation as the live loop.
// Plain C++, no Qt and no sound server.

#include "chorus/CommandLine.h"
#include "chorus/Voices.h"

#include "filemode/BlockFeeder.h"
#include "filemode/SoundFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace chorus {

using VoiceSettings = std::array<VoiceSetting, 4>;

// The live loop's blocks, for a file: unsigned 8-bit mono samples at 22050 Hz
// go through `transform` in blocks of kBlock, each played as it comes back,
// so the output lines up with the input. Uses the chorus core's unit-level
// state: one at a time, one thread.
class ChorusStream {
public:
    explicit ChorusStream(const VoiceSettings& voices);

    // Appends the transformed blocks that `samples` completes to `out`.
    void feed(const std::uint8_t* samples, std::size_t count, std::vector<std::uint8_t>& out);
    // Fills the last block up with silence (128) and appends it.
    void finish(std::vector<std::uint8_t>& out);

private:
    void runBlock(const std::uint8_t* block, std::vector<std::uint8_t>& out);

    VoiceSettings voices_;
    filemode::BlockFeeder<std::uint8_t> feeder_;
};

// The voices of a file run: the given positions for voices 1, 2, ... (the
// others off), or, without them, all four voices at the positions the window
// stored in `registryFile` (100 where none is stored). A stored value that is
// not a number stops the reading there, as in the window; `warning` then
// says so.
VoiceSettings fileVoices(
    const std::optional<std::vector<int>>& positions, const std::filesystem::path& registryFile, std::string* warning);

// The text of --version.
std::string versionText();

// Sings command.input into command.output. Returns the exit status; messages
// go to console.err.
int singFile(
    const HarmonetteCommand& command, const filemode::Console& console, const std::filesystem::path& registryFile);

// Runs what the command line asks for unless it is the window: a refusal,
// help, version or a file run. Returns the exit status, or nothing when the
// window is to open; `window` then holds its options.
std::optional<int> runWithoutWindow(int argc, const char* const* argv, const filemode::Console& console,
    const std::filesystem::path& registryFile, HarmonetteCommand& window);

}  // namespace chorus
