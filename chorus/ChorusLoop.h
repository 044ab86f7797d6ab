#pragma once
// harmonette's live loop, the policy over live::LiveLoop: four record buffers
// circulate from the input device through the chorus core to the output
// device, where each is freed once played. A close request drains both
// devices before the window may go (CloseRule::WholeDrain: the first request
// resets the devices and is refused, the last returned buffer asks again).
//
// Units: buffers of kBufferBytes unsigned 8-bit mono samples at 22050 Hz
// (46.4 ms), the size of the chorus core's FFT, so the block stays fixed.
// Not thread-safe: every call comes from the window's thread, the device
// completions included (they arrive there as WaveEvents).

#include "chorus/Voices.h"
#include "live/LiveLoop.h"
#include "live/OutputGate.h"
#include "live/PlayBacklog.h"
#include "platform/audio/WaveAudio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chorus {

// What the loop needs from its window besides live::LoopHost.
class ChorusHost : public live::LoopHost {
public:
    // The four voice switches and slider positions, read once per block.
    virtual std::array<VoiceSetting, 4> voices() = 0;
    // The six band levels of the block just transformed.
    virtual void showLevels(const BandLevels& levels) = 0;
};

class ChorusLoop final : public live::LiveLoop {
public:
    static constexpr int kBufferBytes = kBlock;
    static constexpr int kRecordBuffers = 4;
    // Whole blocks are dropped, not played, while this many wait at the
    // output (a stalled speaker), so the queue and its delay stay bounded.
    static constexpr int kPlayCap = 4;
    // The output keeps at least kCushionBytes waiting just before each
    // block, against a late block or an early request of the device; a
    // whole block more than that waiting for a whole window (about two
    // seconds) is delay a late block or a stall left behind: the surplus is
    // dropped in whole blocks at once.
    static constexpr std::uint32_t kCushionBytes = kBufferBytes / 4;
    static constexpr std::uint32_t kBacklogWindow = 43;

    // `audio` and `host` must outlive the loop. Opens nothing yet.
    ChorusLoop(platform::WaveAudio& audio, ChorusHost& host);
    // Takes every buffer back from the devices and closes what is still
    // open (an output that held no buffer at the close). Nothing is shown.
    ~ChorusLoop() override;

    // Queries and opens device 0 in both directions with the 22050 Hz mono
    // 8-bit format, queues the record buffers (recording waits for start)
    // and sets up the FFT unit. Every failure is reported and start-up goes
    // on; kOpened, or which device failed first.
    int openDuplex() override;
    // Starts the input and restarts the output.
    void start();
    // Pauses the output (queued blocks wait) and stops the input (the buffer
    // being filled comes back at once and is processed like any other).
    void pause();

    // The server's devices changed: when the default device of either kind
    // is another than the one the loop runs on, the loop moves to it.
    void followDefaults();

    // Transforms chorus::samples in place with the host's voices and hands
    // the band levels to the host.
    void transformation();

    // Mute, read once per block; none: every block goes out. `gate` must
    // outlive the loop or be unset first.
    void setOutputGate(const live::OutputGate* gate) { gate_ = gate; }

    // Blocks left out to keep the delay down.
    long droppedBlocks() const { return droppedBlocks_; }
    // Record buffers alive (held by a device or in a handler).
    std::size_t liveBuffers() const { return buffers_.size(); }

private:
    // One record buffer: its header and its block, allocated when first
    // queued for recording and freed after it has been played.
    struct RecordBuffer {
        platform::WaveHeader header;
        std::array<char, kBufferBytes> data;
        bool atOutput = false;  // written to the output device
    };

    // live::LiveLoop
    bool takesRecordBuffer(const platform::WaveHeader* header) override;
    bool takesPlayBuffer(const platform::WaveHeader* header) override;
    void recorded(platform::WaveHeader& header) override;
    void played(platform::WaveHeader& header) override;
    bool reopen() override;

    // Queues one more record buffer; a refusal is shown unless `quiet`.
    // False when it was refused.
    bool newRecordBuffer(bool quiet = false);
    // The name of device 0 (the default) of a kind, listed afresh; empty
    // when there is none.
    std::string defaultName(bool input);
    void noteDefaults();
    bool dropsBlock();
    void release(const platform::WaveHeader* header);
    RecordBuffer* find(const platform::WaveHeader* header);
    void error(const char* text, const char* title);

    ChorusHost& host_;
    std::vector<std::unique_ptr<RecordBuffer>> buffers_;
    live::PlayBacklog backlog_{kCushionBytes, kBacklogWindow};
    std::uint32_t toDrop_ = 0;
    long droppedBlocks_ = 0;
    const live::OutputGate* gate_ = nullptr;
    bool singing_ = false;  // started and not paused since
    // The defaults the devices were opened as (device 0 of each kind).
    std::string inputName_;
    std::string outputName_;
};

}  // namespace chorus
