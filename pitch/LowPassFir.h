#pragma once

#include <array>
#include <cstdint>

namespace pitch {

struct LowPassFirTestAccess;

/// Linear-phase low-pass FIR filter for interleaved signed 16-bit frames, one or two
/// channels. The taps are a Hamming-windowed sinc with 13 fraction bits (8192 = 1.0),
/// scaled so that they sum to about 7500. Output frame j uses input frames j .. j + N - 1,
/// so the filter delays by (N - 1) / 2 frames; a call over `frames` input frames writes
/// `frames` - N output frames (none when `frames` <= N).
///
/// The cut-off is a fraction of the sample rate the filter runs at, in (0, 0.5].
/// Not thread-safe: one instance per thread. Holds only fixed arrays; never allocates.
class LowPassFir {
public:
    static constexpr uint32_t kMaxTaps = 128;
    static constexpr int kFractionBits = 13;

    /// Cut-off 0.5, then `setTapCount(length)`.
    explicit LowPassFir(uint32_t length);
    virtual ~LowPassFir() = default;
    LowPassFir(const LowPassFir&) = delete;
    LowPassFir& operator=(const LowPassFir&) = delete;

    /// N = `length` rounded down to a multiple of 8 (at most 128), then designs.
    /// Lengths below 8 are outside the filter's contract.
    void setTapCount(uint32_t length);

    /// Stores the cut-off (fraction of the sample rate) and designs new taps.
    void setCutoff(double cutoff);

    /// Dispatches to `filterStereo` for 2 channels, else `filterMono`. `out` and `in`
    /// must not overlap. Returns frames written.
    uint32_t filterFrames(int16_t* out, const int16_t* in, uint32_t frames, int channels);

    /// Two-channel frames. Plain form: `frames` - N frames, each sample the low 16 bits
    /// of the shifted sum.
    virtual uint32_t filterStereo(int16_t* out, const int16_t* in, uint32_t frames);

    /// One-channel frames: `frames` - N samples, each the low 16 bits of the sum >> 13.
    virtual uint32_t filterMono(int16_t* out, const int16_t* in, uint32_t frames);

protected:
    uint32_t tapCount() const noexcept { return tapCount_; }
    /// The first `tapCount()` entries are the taps.
    const std::array<int16_t, 256>& taps() const noexcept { return taps_; }

    /// Computes the taps from the tap count and the cut-off (double precision).
    virtual void design();

private:
    friend struct LowPassFirTestAccess;

    uint32_t tapCount_ = 0;
    uint32_t groupCount_ = 0;
    double cutoff_ = 0.5;
    std::array<int16_t, 256> taps_{};
};

}  // namespace pitch
