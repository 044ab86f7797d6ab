/*
 * Keeps the held frames as one contiguous run inside a block, with free room behind it. Adding
 * first slides the run to the block's start, which reclaims what takeFront left in front;
 * dropFront closes its gap at once. Pointers into the block go stale when it grows or the run
 * moves.
 */
#include "pitch/SampleQueue.h"

#include <cstring>

namespace pitch {

void SampleQueue::reserveFrames(uint32_t frames)
{
    // 32-bit arithmetic on purpose: the sizes of the original stores wrap
    // the same way.
    const uint32_t needed = frames * static_cast<uint32_t>(channels_);
    if (needed > capacitySamples()) {
        std::vector<int16_t> grown(grownCapacity(needed));
        if (held_ != 0)
            std::memcpy(grown.data(), front(), sampleCount(held_) * sizeof(int16_t));
        block_.swap(grown);
        front_ = 0;
    } else if (front_ != 0) {
        if (held_ != 0)
            std::memmove(block_.data(), front(), sampleCount(held_) * sizeof(int16_t));
        front_ = 0;
    }
}

void SampleQueue::append(const int16_t* src, uint32_t frames)
{
    // Reserve first: it may replace the block, so back() is read afterwards, and `src` must not
    // point into this store.
    reserveFrames(held_ + frames);
    if (frames != 0)
        std::memcpy(back(), src, sampleCount(frames) * sizeof(int16_t));
    held_ += frames;
}

void SampleQueue::dropFront(uint32_t frames)
{
    held_ -= frames;
    if (held_ != 0)
        std::memmove(front(), front() + sampleCount(frames), sampleCount(held_) * sizeof(int16_t));
}

void SampleQueue::takeFront(int16_t* dst, uint32_t frames)
{
    if (frames != 0)
        std::memcpy(dst, front(), sampleCount(frames) * sizeof(int16_t));
    front_ += frames;
    held_ -= frames;
}

void SampleQueue::setChannelCount(int channels)
{
    if (channels == channels_)
        return;
    channels_ = channels;
    if (channels == 1) {
        // Doubling both keeps the same samples: 10 frames at front 3 become 20 at front 6.
        held_ <<= 1;
        front_ <<= 1;
    } else {
        held_ >>= 1;
        front_ >>= 1;
    }
}

}  // namespace pitch
