#pragma once

#include <cstddef>

#include "pitch/LowPassFir.h"
#include "pitch/SampleQueue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pitch {

struct RateConverterTestAccess;

/// Resamples interleaved signed 16-bit frames (1 or 2 channels) by linear interpolation
/// at `rate` / 10000 input frames per output frame (Ratio10k): 20000 halves the frame
/// count, 5000 doubles it. A 32-tap LowPassFir runs before the interpolation when the
/// rate is above 10000 and after it when below; at exactly 10000 frames are only passed
/// through, at most `outputLimit` per call while any are held.
///
/// Latency: one input frame of interpolation plus the filter's 15.5 frames; the last 32
/// frames the filter read stay held between calls. Positions are in 1/10000 frame.
/// Counts passed in and returned are frames; buffer sizes told by the caller are bytes.
/// Not thread-safe: one instance per thread. Allocates only while its stores grow.
class RateConverter {
public:
    static constexpr uint32_t kUnity = 10000;
    static constexpr uint32_t kFilterTaps = 32;

    /// `useFastFilter` picks LowPassFirMmx (packed two-channel filter) over LowPassFir.
    explicit RateConverter(bool useFastFilter);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    /// Rate in Ratio10k, at least 1. Designs the filter for half the lower of the input
    /// and output rates; position, previous frame and held frames carry over.
    void setRate(uint32_t rate);

    /// 1 or 2. A new count restarts the interpolation and reinterprets the held samples.
    void setChannels(int channels);

    /// Size in bytes of the buffer the caller passes as `out`; sets `outputLimit`.
    void setWorkBufferBytes(uint32_t bytes);

    /// True when no frames are held.
    bool isEmpty() const noexcept { return store_.heldFrames() == 0; }

    /// Converts `frames` input frames into `out`; returns the frames written. Once the
    /// caller has told its buffer size, no call writes more than `outputLimit` frames
    /// (any excess stays held and comes out in later calls).
    uint32_t process(int16_t* out, const int16_t* in, uint32_t frames);

private:
    friend struct RateConverterTestAccess;

    /// The rate-10000 path: held frames first, at most `outputLimit` while any are held.
    /// `out` may equal `in`.
    uint32_t passThrough(int16_t* out, const int16_t* in, uint32_t frames);

    /// The interpolation stage alone (one or two channels): continues from `position`
    /// and the previous frame, reads `count` frames and returns the frames written.
    uint32_t interpolateMono(int16_t* out, const int16_t* in, uint32_t count);
    uint32_t interpolateStereo(int16_t* out, const int16_t* in, uint32_t count);

    // Most interpolation input frames that give at most `limit` output frames.
    uint32_t inputForOutput(uint32_t limit) const;
    uint32_t interpolate(int16_t* out, const int16_t* in, uint32_t count);
    uint32_t upSample(int16_t* out, const int16_t* in, uint32_t frames);
    uint32_t downSample(int16_t* out, const int16_t* in, uint32_t frames);

    std::unique_ptr<LowPassFir> filter_;
    SampleQueue store_;
    std::vector<int16_t> scratch_;
    int32_t position_ = 0;
    int16_t previousLeft_ = 0;
    int16_t previousRight_ = 0;
    uint32_t rate_ = kUnity;
    int channels_ = 2;
    uint32_t outputLimit_ = 0;
    uint32_t workBufferBytes_ = 0;
};

}  // namespace pitch
