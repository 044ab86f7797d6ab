#pragma once
// tweetle's live loop, the policy over live::LiveLoop: ten record buffers
// circulate through the input device; each filled one is shifted by the pitch
// engine into the next of ten play buffers that the output device does not
// hold, measured for the level bar, appended to an open recording and played.
// A close drains both devices before the window may go; a second close once
// one device has closed goes at once (CloseRule::WhileBothOpen).
//
// Units: blocks of blockBytes() bytes = blockFrames() mono 16-bit frames at
// 44100 Hz (kBlockBytes, 11.6 ms, unless the loop was made with another
// size). A low-delay loop (for an engine whose own delay is small) runs
// kLowDelayBlockBytes and asks the devices to buffer for such blocks; the
// program's loop keeps its block and the devices' usual buffering. Not thread-safe: every call comes from the window's thread, the
// device completions included (they arrive as WaveEvents).

#include "live/LiveLoop.h"
#include "live/OutputGate.h"
#include "live/PlayBacklog.h"
#include "platform/audio/WaveAudio.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tweetle {

class PitchEngine;

// What the loop needs from its window besides live::LoopHost.
class DuplexHost : public live::LoopHost {
public:
    // Device ids attached to the selected list entries; 0 for an empty list.
    virtual unsigned inputDeviceId() = 0;
    virtual unsigned outputDeviceId() = 0;
    // One played block of `bytes` bytes (at least 2).
    virtual void drawLevelBar(const std::int16_t* block, std::uint32_t bytes) = 0;
    // The recording was ended by a failed write; the user is told in a box
    // once the block handler has returned.
    virtual void recordingEnded() = 0;
};

class DuplexLoop final : public live::LiveLoop {
public:
    static constexpr int kBufferCount = 10;
    // The program's block; a loop may be made with a smaller one.
    static constexpr std::uint32_t kBlockBytes = 1024;
    static constexpr std::uint32_t kBlockFrames = kBlockBytes / 2;
    // The cushion against a late block or an early request of the device:
    // the least sound, in quarter blocks, that still waits at the output
    // device just before each block is written; and how many blocks of
    // kBlockFrames (about two seconds) that lowest level is watched before the
    // surplus above it is handed to the engine to win back at its splices. A
    // loop with other blocks watches as long.
    static constexpr std::uint32_t kCushionQuarterBlocks = 3;
    static constexpr std::uint32_t kBacklogWindow = 172;
    // A device found dry grows the cushion a block at a time up to this many
    // blocks (the ring of ten must still hold it beside the blocks the
    // server holds); about half a minute without one shrinks it a block.
    static constexpr std::uint32_t kCushionCeilingBlocks = 5;
    static constexpr std::uint32_t kCalmWindows = 15;
    // Windows after each start of the devices in which nothing is won back:
    // over its first seconds the engine's pacing keeps up to three blocks
    // for its own store, and takes them from the device (about 20 s).
    static constexpr std::uint32_t kSettleWindows = 10;
    // The low-delay loop's block (5.8 ms) and cushion, which covers the sound
    // its devices hold ahead besides late blocks; it watches the lowest level
    // for half a second only: on a busy machine a longer watch nearly always
    // holds a stall, and the delay the stall left would never be won back.
    static constexpr std::uint32_t kLowDelayBlockBytes = 512;
    static constexpr std::uint32_t kLowDelayCushionFrames = 256;
    static constexpr std::uint32_t kLowDelayCushionCeilingFrames = 768;
    static constexpr std::uint32_t kLowDelayBacklogWindow = 86;

    // Results of openDuplex.
    static constexpr int kOpened = live::kOpened;
    static constexpr int kInputFailed = live::kInputFailed;
    static constexpr int kOutputFailed = live::kOutputFailed;

    // `audio`, `engine` and `host` must outlive the loop. `blockBytes`: the
    // size of every record and play buffer, rounded down to whole frames (at
    // least one); the engine must be set up for the same output block.
    DuplexLoop(
        platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, std::uint32_t blockBytes = kBlockBytes);
    // The low-delay loop when `lowDelay`, else the program's.
    static std::unique_ptr<DuplexLoop> make(
        platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, bool lowDelay);
    // Releases a device that is still open (a close granted before its drain).
    ~DuplexLoop() override;

    // Opens output then input with the 44100 Hz mono 16-bit format, mutes the
    // microphone line, prepares and queues the buffers and starts recording.
    // kOpened, or kInputFailed / kOutputFailed when a device refused the format
    // or could not be opened (nothing prepared, mixer untouched then).
    int openDuplex() override;
    // The same for a loop that takes over from another one on the same
    // devices, whose destruction has closed them: the microphone line stays
    // as that one left it, and the recording goes on.
    int reopenDuplex();

    bool lowDelay() const { return lowDelay_; }

    // Mute and push-to-talk, read once per block; none: every block goes out.
    // `gate` must outlive the loop or be unset first.
    void setOutputGate(const live::OutputGate* gate) { gate_ = gate; }
    const live::OutputGate* outputGate() const { return gate_; }

    std::uint32_t blockFrames() const { return blockFrames_; }
    // Frames the output keeps waiting as its cushion.
    std::uint32_t cushionFrames() const { return backlog_.target(); }
    // Blocks over which the play queue's lowest level is watched.
    std::uint32_t backlogWindow() const { return backlog_.window(); }
    int playRing() const { return playRing_; }
    const platform::WaveFormat& format() const { return format_; }
    const std::int16_t* playBuffer(int i) const { return playBuffers_.data() + offset(i); }
    const platform::WaveHeader& playHeader(int i) const { return playHeaders_[static_cast<std::size_t>(i)]; }
    const platform::WaveHeader& recordHeader(int i) const { return recordHeaders_[static_cast<std::size_t>(i)]; }
    std::int16_t* recordBuffer(int i) { return recordBuffers_.data() + offset(i); }

private:
    // live::LiveLoop
    bool takesRecordBuffer(const platform::WaveHeader* header) override;
    bool takesPlayBuffer(const platform::WaveHeader* header) override;
    void recorded(platform::WaveHeader& header) override;
    void played(platform::WaveHeader& header) override;
    void releaseInput() override;
    void releaseOutput() override;
    bool reopen() override;

    // Where buffer i starts in its run of buffers, in samples.
    std::size_t offset(int i) const { return static_cast<std::size_t>(i) * blockFrames_; }
    void showError(const char* text);
    bool isRecordHeader(const platform::WaveHeader* header) const;
    // Frames written to the output device that it has not taken in yet.
    std::uint32_t waitingPlayFrames();
    // The first play buffer from playRing_ on that the output device does not
    // hold, or -1.
    int freePlayBuffer() const;
    void playBlock(const platform::WaveHeader& recorded);
    DuplexLoop(platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, std::uint32_t blockBytes,
        bool lowDelay, std::uint32_t cushionFrames, std::uint32_t backlogWindow);
    int open(bool takeOver);

    PitchEngine& engine_;
    DuplexHost& host_;
    const std::uint32_t blockFrames_;
    const bool lowDelay_;
    int playRing_ = 0;
    platform::WaveFormat format_;

    // Zero-filled, sized once here and never again: the devices hold pointers
    // into them. Buffer i is the i-th run of blockFrames_ samples.
    std::vector<std::int16_t> recordBuffers_;
    std::vector<std::int16_t> playBuffers_;
    std::array<platform::WaveHeader, kBufferCount> recordHeaders_{};
    std::array<platform::WaveHeader, kBufferCount> playHeaders_{};
    std::vector<std::int16_t> work_;
    live::PlayBacklog backlog_;
    const live::OutputGate* gate_ = nullptr;
};

}  // namespace tweetle
