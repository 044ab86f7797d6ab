#include "pitch/LowPassFir.h"

#include <cmath>

namespace pitch {

namespace {

// The design constants are part of the engine's bit-exact output; in particular this
// value of pi is deliberately not the correctly rounded one.
constexpr double kPi = 3.141592655357989;
constexpr double kTwoPi = 6.283185310715978;
constexpr double kScale = 7500.0;

// Truncation toward zero; a NaN (cut-off 0 gives 0/0, whose limit is 0) and values
// beyond 16 bits, which only a cut-off far outside (0, 0.5] can produce, are pinned.
int16_t toTap(double h)
{
    if (!(h == h)) {
        return 0;
    }
    if (h >= 32767.0) {
        return 32767;
    }
    if (h <= -32767.0) {
        return -32767;
    }
    return static_cast<int16_t>(h);
}

}  // namespace

LowPassFir::LowPassFir(uint32_t length)
{
    cutoff_ = 0.5;
    setTapCount(length);
}

void LowPassFir::setTapCount(uint32_t length)
{
    if (length <= kMaxTaps) {
        tapCount_ = length & ~7u;
        groupCount_ = length / 8;
    } else {
        tapCount_ = kMaxTaps;
        groupCount_ = kMaxTaps / 8;
    }
    design();
}

void LowPassFir::setCutoff(double cutoff)
{
    cutoff_ = cutoff;
    design();
}

void LowPassFir::design()
{
    const uint32_t n = tapCount_;
    const uint32_t half = n / 2;
    const double twoFc = 2.0 * cutoff_;
    const double windowStep = kTwoPi / static_cast<double>(n);
    for (uint32_t i = 0; i < half; ++i) {
        const double x = static_cast<double>(i) + 0.5;
        const double angle = x * (twoFc * kPi);
        const double w = 0.54 + 0.46 * std::cos(x * windowStep);
        const double h = (w * (std::sin(angle) * twoFc / angle)) * kScale;
        const int16_t tap = toTap(h);
        taps_[half - 1 - i] = tap;
        taps_[half + i] = tap;
    }
}

uint32_t LowPassFir::filterFrames(int16_t* out, const int16_t* in, uint32_t frames, int channels)
{
    return channels == 2 ? filterStereo(out, in, frames) : filterMono(out, in, frames);
}

// Sums wrap as unsigned 32-bit so that even a tap set outside the design's range has
// defined results; within it every sum is exact.
uint32_t LowPassFir::filterMono(int16_t* out, const int16_t* in, uint32_t frames)
{
    const uint32_t n = tapCount_;
    if (frames <= n) {
        return 0;
    }
    const uint32_t count = frames - n;
    const int16_t* taps = taps_.data();
    for (uint32_t j = 0; j < count; ++j) {
        const int16_t* x = in + j;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            sum += static_cast<uint32_t>(taps[i] * x[i]);
        }
        out[j] = static_cast<int16_t>(static_cast<int32_t>(sum) >> kFractionBits);
    }
    return count;
}

uint32_t LowPassFir::filterStereo(int16_t* out, const int16_t* in, uint32_t frames)
{
    const uint32_t n = tapCount_;
    if (frames <= n) {
        return 0;
    }
    const uint32_t count = frames - n;
    const int16_t* taps = taps_.data();
    for (uint32_t j = 0; j < count; ++j) {
        const int16_t* x = in + 2 * j;
        uint32_t left = 0;
        uint32_t right = 0;
        for (uint32_t i = 0; i < n; ++i) {
            left += static_cast<uint32_t>(taps[i] * x[2 * i]);
            right += static_cast<uint32_t>(taps[i] * x[2 * i + 1]);
        }
        out[2 * j] = static_cast<int16_t>(static_cast<int32_t>(left) >> kFractionBits);
        out[2 * j + 1] = static_cast<int16_t>(static_cast<int32_t>(right) >> kFractionBits);
    }
    return count;
}

}  // namespace pitch
