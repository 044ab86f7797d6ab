#pragma once
// The duplex audio loop: ten record buffers circulate through the input
// device; each filled one is shifted by the pitch engine into the next of ten
// play buffers that the output device does not hold, measured for the level
// bar, appended to an open recording and played. A close drains both devices
// before the window may go.
//
// Units: buffers of kBlockBytes bytes = kBlockFrames mono 16-bit frames at
// 44100 Hz (11.6 ms). Not thread-safe: every call comes from the window's
// thread, the device completions included (they arrive as WaveEvents).

#include "platform/PlayBacklog.h"
#include "platform/audio/WaveAudio.h"

#include <array>
#include <cstdint>

class QObject;
class QWidget;

namespace tweetle {

class PitchEngine;

// What the loop needs from its window.
class DuplexHost {
public:
    virtual ~DuplexHost() = default;
    // Receives the devices' completions as WaveEvents.
    virtual QObject* notificationTarget() = 0;
    // Owner of the loop's message boxes.
    virtual QWidget* boxOwner() = 0;
    // Device ids attached to the selected list entries; 0 for an empty list.
    virtual unsigned inputDeviceId() = 0;
    virtual unsigned outputDeviceId() = 0;
    // One played block of `bytes` bytes (at least 2).
    virtual void drawLevelBar(const std::int16_t* block, std::uint32_t bytes) = 0;
    // The recording was ended by a failed write; the user is told in a box
    // once the block handler has returned.
    virtual void recordingEnded() = 0;
    // Posts a close request to the window (both devices are drained).
    virtual void postClose() = 0;
};

class DuplexLoop {
public:
    static constexpr int kBufferCount = 10;
    static constexpr std::uint32_t kBlockBytes = 1024;
    static constexpr std::uint32_t kBlockFrames = kBlockBytes / 2;
    // The play queue's cushion against late blocks, and how many blocks (about
    // two seconds) its lowest level is watched before the surplus above it is
    // handed to the engine to win back at its splices.
    static constexpr std::uint32_t kCushionFrames = 2 * kBlockFrames;
    static constexpr std::uint32_t kBacklogWindow = 172;

    // Results of openDuplex.
    static constexpr int kOpened = 1;
    static constexpr int kInputFailed = -1;
    static constexpr int kOutputFailed = -2;

    DuplexLoop(platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host);
    // Releases a device that is still open (a close granted before its drain).
    ~DuplexLoop();
    DuplexLoop(const DuplexLoop&) = delete;
    DuplexLoop& operator=(const DuplexLoop&) = delete;

    // Opens output then input with the 44100 Hz mono 16-bit format, mutes the
    // microphone line, prepares and queues the buffers and starts recording.
    // kOpened, or kInputFailed / kOutputFailed when a device refused the format
    // or could not be opened (nothing prepared, mixer untouched then).
    int openDuplex();

    // Stops requeueing and resets whichever device is open; the devices then
    // hand back their buffers through the two handlers.
    void requestStop();

    // MM_WIM_DATA: a record buffer came back filled.
    void recordDone(platform::WaveHeader* header);
    // MM_WOM_DONE: a play buffer has been played.
    void playDone();

    bool inputOpen() const { return input_ != nullptr; }
    bool outputOpen() const { return output_ != nullptr; }
    int recordQueued() const { return recordQueued_; }
    int playQueued() const { return playQueued_; }
    int playRing() const { return playRing_; }
    bool stopRequested() const { return stopRequested_; }
    bool closeReady() const { return closeReady_; }
    const platform::WaveFormat& format() const { return format_; }
    const std::int16_t* playBuffer(int i) const { return playBuffers_[static_cast<std::size_t>(i)].data(); }
    const platform::WaveHeader& playHeader(int i) const { return playHeaders_[static_cast<std::size_t>(i)]; }
    const platform::WaveHeader& recordHeader(int i) const { return recordHeaders_[static_cast<std::size_t>(i)]; }
    std::int16_t* recordBuffer(int i) { return recordBuffers_[static_cast<std::size_t>(i)].data(); }

private:
    using Block = std::array<std::int16_t, kBlockFrames>;

    void showError(const char* text);
    bool isRecordHeader(const platform::WaveHeader* header) const;
    // Frames written to the output device and not yet handed back.
    std::uint32_t queuedPlayFrames() const;
    // The first play buffer from playRing_ on that the output device does not
    // hold, or -1.
    int freePlayBuffer() const;
    void playBlock(const platform::WaveHeader& recorded);
    void finishDrain();

    platform::WaveAudio& audio_;
    PitchEngine& engine_;
    DuplexHost& host_;

    platform::HWaveIn input_ = nullptr;
    platform::HWaveOut output_ = nullptr;
    int recordQueued_ = 0;
    int playQueued_ = 0;
    int playRing_ = 0;
    bool stopRequested_ = false;
    bool closeReady_ = false;
    platform::WaveFormat format_;

    // Zero-filled for the life of the loop; the devices hold pointers into them.
    std::array<Block, kBufferCount> recordBuffers_{};
    std::array<Block, kBufferCount> playBuffers_{};
    std::array<platform::WaveHeader, kBufferCount> recordHeaders_{};
    std::array<platform::WaveHeader, kBufferCount> playHeaders_{};
    Block work_{};
    platform::PlayBacklog backlog_{kCushionFrames, kBacklogWindow};
};

}  // namespace tweetle
