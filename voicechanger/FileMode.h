#pragma once
// tweetle without its window: help, version and the file run, which changes
// the pitch of a sound file exactly as the live loop changes the microphone.
// Plain C++, no Qt and no sound server.

#include "voicechanger/CommandLine.h"

#include "filemode/BlockFeeder.h"
#include "filemode/SoundFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pitch {
class PitchShifter;
}

namespace tweetle {

// The live loop's stream, for a file: interleaved 16-bit frames go through
// the pitch engine in blocks of kBlockFrames, as the loop hands it its record
// buffers, and every frame the engine writes is kept, as the loop plays it.
// The engine writes nothing until its first splice, which starts at the
// first input frame, so its stream needs no trimming at the front; the input
// is over once `drain` has fed silence until the stream is as long as the
// input. The engine runs without the latency bound (its own default).
// Rate 1000 ... 1000000 Hz, 1 or 2 channels. Not thread-safe.
// The natural voice delays the stream by its latencyFrames(): they are left
// out at the front, so that the stream lines up with the input (8000 ...
// 192000 Hz, -12 ... 12 semitones).
class LiveStream {
public:
    static constexpr std::uint32_t kBlockFrames = 512;

    // Throws filemode::RunError (naming `name`) when the engine cannot run at
    // this rate, channel count or pitch.
    LiveStream(int rate, int channels, int semitones, const std::string& name, Voice voice = Voice::Classic);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // Feeds `frames` frames and appends the engine's output to `out`.
    void feed(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);
    // Ends the input: the last block is filled up with silence, then silent
    // blocks follow until the stream has reached `inputFrames` frames in all.
    void drain(std::uint64_t inputFrames, std::vector<std::int16_t>& out);

private:
    void runBlock(const std::int16_t* block, std::vector<std::int16_t>& out);

    std::unique_ptr<pitch::PitchShifter> engine_;
    std::unique_ptr<PitchEngine> natural_;  // instead of engine_ for the natural voice
    std::uint64_t skip_ = 0;                // frames of delay still to leave out
    std::size_t channels_;
    filemode::BlockFeeder<std::int16_t> feeder_;
    std::uint64_t streamFrames_ = 0;
};

// The text of --version.
std::string versionText();

// Changes the pitch of command.input into command.output. Messages go to
// console.err. Returns the exit status.
int shiftFile(const TweetleCommand& command, const filemode::Console& console);

// Runs what the command line asks for unless it is the window: a refusal,
// help, version or a file run. Returns the exit status, or nothing when the
// window is to open; `window` then holds its options.
std::optional<int> runWithoutWindow(
    int argc, const char* const* argv, const filemode::Console& console, TweetleCommand& window);

}  // namespace tweetle
