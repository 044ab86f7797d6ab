#pragma once
// Growable store of interleaved signed 16-bit frames, shared by the stages of
// the pitch engine.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pitch {

struct SampleQueueTestAccess;

// A store of interleaved frames (one sample per channel). Counts and the
// front offset are in frames, the capacity in samples. Growth leaves 97 to
// 128 samples of slack and the block never shrinks, so a store that has seen
// its largest request obtains no more memory.
//
// Two removal disciplines: dropFront moves what remains down at once (the
// front stays at the start of the block); takeFront only advances the front,
// and the next reserveFrames moves the held frames down. An owner uses one of
// them. No operation checks counts against what is held: the owner keeps
// every removal within the held frames.
//
// Not thread-safe; it belongs to one engine object.
class SampleQueue {
public:
    SampleQueue() = default;
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Capacity in samples that a store obtains to hold `samples` samples.
    static constexpr uint32_t grownCapacity(uint32_t samples) { return (samples + 128u) & ~31u; }

    uint32_t heldFrames() const { return held_; }

    // Start of the block (null before the first growth).
    int16_t* block() { return block_.data(); }
    const int16_t* block() const { return block_.data(); }
    // First held frame, and the place behind the last held frame.
    int16_t* front() { return block_.data() + sampleCount(front_); }
    const int16_t* front() const { return block_.data() + sampleCount(front_); }
    int16_t* back() { return block_.data() + sampleCount(front_ + held_); }

    // Makes room for `frames` frames in all and moves the held frames to the
    // start of the block.
    void reserveFrames(uint32_t frames);
    // Copies `frames` frames from `src` behind the held frames.
    void append(const int16_t* src, uint32_t frames);
    // Counts `frames` frames that the owner wrote at back() as held; they must
    // lie within the capacity.
    void commitFrames(uint32_t frames) { held_ += frames; }
    // Eager removal: forgets the first `frames` frames and moves the rest down.
    void dropFront(uint32_t frames);
    // Lazy removal: copies the first `frames` frames to `dst` and advances the
    // front offset.
    void takeFront(int16_t* dst, uint32_t frames);
    // Reinterprets the held samples with a new frame width: from 2 channels to
    // 1 the counts double, to 2 they halve. Samples and capacity stay.
    void setChannelCount(int channels);

private:
    friend struct SampleQueueTestAccess;

    uint32_t capacitySamples() const { return static_cast<uint32_t>(block_.size()); }
    std::size_t sampleCount(uint32_t frames) const
    {
        return static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    }

    std::vector<int16_t> block_;
    uint32_t held_ = 0;
    uint32_t front_ = 0;
    int channels_ = 2;
};

}  // namespace pitch
