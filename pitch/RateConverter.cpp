#include "pitch/RateConverter.h"

#include "pitch/LowPassFirMmx.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pitch {

namespace {

constexpr int32_t kOne = 10000;

// Linear interpolation over `count` frames of C channels. Output point k lies at
// (P0 + k x rate) / 10000 frames after the previous frame, for every point up to and
// including the last input frame; `position` and `previous` carry the stream on.
template <int C>
uint32_t interpolateFrames(
    int16_t* out, const int16_t* in, uint32_t count, uint32_t rate, int32_t& position, int16_t (&previous)[C])
{
    if (count == 0 || rate == 0) {
        return 0;
    }
    // 64-bit so that no rate a caller may pass can overflow the running position.
    const int64_t r = rate;
    int64_t p = position;
    uint32_t written = 0;

    // Between the previous call's last frame and in[0].
    while (p <= kOne) {
        const int32_t w = static_cast<int32_t>(p);
        for (int c = 0; c < C; ++c) {
            out[C * written + c] = static_cast<int16_t>(((kOne - w) * previous[c] + w * in[c]) / kOne);
        }
        ++written;
        p += r;
    }
    p -= kOne;  // now measured from in[0]

    // Every point up to and including in[last]; a point in (10000 j, 10000 (j + 1)]
    // mixes in[j] and in[j + 1], so one that falls on a frame gives that frame exactly.
    const uint32_t last = count - 1;
    const int64_t end = static_cast<int64_t>(kOne) * last;
    while (p <= end) {
        const int64_t j = (p - 1) / kOne;
        const int32_t w = static_cast<int32_t>(p - j * kOne);
        const int16_t* a = in + C * j;
        for (int c = 0; c < C; ++c) {
            out[C * written + c] = static_cast<int16_t>((a[c] * (kOne - w) + a[C + c] * w) / kOne);
        }
        ++written;
        p += r;
    }
    p -= end;  // now measured from in[last]

    for (int c = 0; c < C; ++c) {
        previous[c] = in[C * last + c];
    }
    position = static_cast<int32_t>(p);
    return written;
}

// Limit on frames per up- or down-sampling call, so that the sizes computed below stay
// within 32 bits; far beyond anything the engine passes.
constexpr uint64_t kMaxFrames = std::numeric_limits<uint32_t>::max() / 4;

}  // namespace

RateConverter::RateConverter(bool useFastFilter)
{
    if (useFastFilter) {
        filter_ = std::make_unique<LowPassFirMmx>(kFilterTaps);
    } else {
        filter_ = std::make_unique<LowPassFir>(kFilterTaps);
    }
    setRate(kUnity);
}

RateConverter::~RateConverter() = default;

void RateConverter::setRate(uint32_t rate)
{
    rate_ = rate;
    // Half the lower of the input and output rates, relative to the rate the filter
    // runs at (output when up-sampling, input when down-sampling).
    const double cutoff = rate <= kUnity ? static_cast<double>(rate) * 0.00005 : 5000.0 / static_cast<double>(rate);
    filter_->setCutoff(cutoff);
}

void RateConverter::setChannels(int channels)
{
    if (channels == channels_) {
        return;
    }
    channels_ = channels;
    store_.setChannelCount(channels);
    outputLimit_ = channels == 1 ? workBufferBytes_ / 2 : workBufferBytes_ / 4;
    position_ = 0;
    previousLeft_ = 0;
    previousRight_ = 0;
}

void RateConverter::setWorkBufferBytes(uint32_t bytes)
{
    workBufferBytes_ = bytes;
    outputLimit_ = channels_ == 1 ? bytes / 2 : bytes / 4;
}

uint32_t RateConverter::process(int16_t* out, const int16_t* in, uint32_t frames)
{
    if (rate_ == 0) {
        return 0;  // outside the contract: nothing can advance
    }
    if (rate_ == kUnity) {
        return passThrough(out, in, frames);
    }
    return rate_ < kUnity ? upSample(out, in, frames) : downSample(out, in, frames);
}

uint32_t RateConverter::passThrough(int16_t* out, const int16_t* in, uint32_t frames)
{
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(channels_);
    if (store_.heldFrames() == 0) {
        if (out != in && frames != 0) {
            std::memmove(out, in, frameBytes * frames);
        }
        return frames;
    }
    if (out == in) {
        store_.append(in, frames);
        frames = 0;
    }
    const uint32_t t = std::min(store_.heldFrames(), outputLimit_);
    if (t != 0) {
        std::memcpy(out, store_.front(), frameBytes * t);
        store_.dropFront(t);
    }
    const uint32_t n = std::min(outputLimit_ - t, frames);
    if (n != 0) {
        std::memmove(out + static_cast<size_t>(channels_) * t, in, frameBytes * n);
    }
    if (frames > n) {
        store_.append(in + static_cast<size_t>(channels_) * n, frames - n);
    }
    return t + n;
}

uint32_t RateConverter::interpolateMono(int16_t* out, const int16_t* in, uint32_t count)
{
    int16_t previous[1] = {previousLeft_};
    const uint32_t written = interpolateFrames<1>(out, in, count, rate_, position_, previous);
    previousLeft_ = previous[0];
    return written;
}

uint32_t RateConverter::interpolateStereo(int16_t* out, const int16_t* in, uint32_t count)
{
    int16_t previous[2] = {previousLeft_, previousRight_};
    const uint32_t written = interpolateFrames<2>(out, in, count, rate_, position_, previous);
    previousLeft_ = previous[0];
    previousRight_ = previous[1];
    return written;
}

uint32_t RateConverter::interpolate(int16_t* out, const int16_t* in, uint32_t count)
{
    return channels_ == 2 ? interpolateStereo(out, in, count) : interpolateMono(out, in, count);
}

uint32_t RateConverter::inputForOutput(uint32_t limit) const
{
    // Points lie at P0 + k x rate; at most `limit` of them up to 10000 x count.
    const uint64_t reach = static_cast<uint64_t>(limit) * rate_ + static_cast<uint64_t>(std::max(position_, 0)) - 1;
    return static_cast<uint32_t>(std::min<uint64_t>(reach / kUnity, kMaxFrames));
}

uint32_t RateConverter::upSample(int16_t* out, const int16_t* in, uint32_t frames)
{
    // The most the interpolation can add; 64-bit so the room is never undersized.
    const uint64_t most = static_cast<uint64_t>(frames) * kUnity / rate_ + 1;
    const uint64_t room = store_.heldFrames() + most;
    if (room > kMaxFrames) {
        return 0;
    }
    store_.reserveFrames(static_cast<uint32_t>(room));
    store_.commitFrames(interpolate(store_.back(), in, frames));

    uint32_t filterFrames = store_.heldFrames();
    if (outputLimit_ != 0) {
        filterFrames = std::min(filterFrames, outputLimit_ + kFilterTaps);
    }
    const uint32_t p = filter_->filterFrames(out, store_.front(), filterFrames, channels_);
    store_.dropFront(p);
    return p;
}

uint32_t RateConverter::downSample(int16_t* out, const int16_t* in, uint32_t frames)
{
    if (static_cast<uint64_t>(store_.heldFrames()) + frames > kMaxFrames) {
        return 0;
    }
    store_.append(in, frames);
    const uint32_t held = store_.heldFrames();
    const size_t needed = static_cast<size_t>(held) * static_cast<size_t>(channels_);
    if (needed > scratch_.size()) {
        // Nothing in the scratch outlives a call, so the old block goes first.
        std::vector<int16_t>().swap(scratch_);
        scratch_.resize(SampleQueue::grownCapacity(static_cast<uint32_t>(needed)));
    }

    uint32_t filterFrames = held;
    if (outputLimit_ != 0) {
        const uint64_t most = static_cast<uint64_t>(inputForOutput(outputLimit_)) + kFilterTaps;
        filterFrames = static_cast<uint32_t>(std::min<uint64_t>(held, most));
    }
    const uint32_t p = filter_->filterFrames(scratch_.data(), store_.front(), filterFrames, channels_);
    store_.dropFront(p);
    return interpolate(out, scratch_.data(), p);
}

}  // namespace pitch
