#include "chorus/Voices.h"

#include <cmath>
#include <cstddef>

#include "chorus/dosfft.h"

namespace chorus {

std::uint8_t samples[kBlock];
double specre[kBlock], specim[kBlock];
std::int32_t voicesum[kBlock];

namespace {

// Samples at each end of the block that fade between the input and the voices.
constexpr int kFade = 50;

struct Band {
    int first;
    int last;
    int divisor;
};

// Bin k stands for k * 22050 / 1024 Hz; the divisors scale each band's sum to a bar
// of 0 .. 100 for a normal voice.
constexpr std::array<Band, 6> kBands{{
    {1, 20, 400},
    {21, 60, 300},
    {61, 150, 170},
    {151, 250, 150},
    {251, 370, 150},
    {371, 500, 150},
}};

// Round half to even, under the default rounding mode the whole program keeps.
int roundToInt(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

void makevoice(double x)
{
    // The work areas hold one block; any other transform size would index past them.
    if (dosfft::fftsize != kBlock) {
        return;
    }
    using dosfft::im;
    using dosfft::invim;
    using dosfft::invre;
    using dosfft::re;
    const std::int32_t half = dosfft::halfsize;
    const std::int32_t size = dosfft::fftsize;

    for (std::int32_t i = 0; i < half; ++i) {
        const auto r = static_cast<std::int64_t>(std::nearbyint(i * x));
        const auto dst = static_cast<std::size_t>(i);
        if (r > half - 1 || (i != 0 && r <= 0)) {
            invre[dst] = specre[i];
            invim[dst] = specim[i];
        } else {
            invre[dst] = specre[r];
            invim[dst] = specim[r];
        }
    }
    // Mirror into a conjugate-symmetric spectrum so the inverse is real. The middle bin
    // maps onto itself; nothing else writes it, so it stays empty.
    for (std::int32_t j = half; j < size; ++j) {
        const auto dst = static_cast<std::size_t>(j);
        const auto src = static_cast<std::size_t>(size - j);
        invre[dst] = invre[src];
        invim[dst] = -invim[src];
    }

    dosfft::ifftscaled();

    for (std::int32_t i = 0; i < kBlock; ++i) {
        double& v = re[static_cast<std::size_t>(i)];
        if (!(v >= 0.0)) {
            v = 0.0;
        } else if (v > 255.0) {
            v = 255.0;
        }
        voicesum[i] += roundToInt(v);
    }
}

BandLevels transform(const std::array<VoiceSetting, 4>& voices)
{
    if (dosfft::fftsize != kBlock) {
        return BandLevels{};
    }
    dosfft::fft();
    for (int i = 0; i < kBlock; ++i) {
        specre[i] = dosfft::re[static_cast<std::size_t>(i)];
        specim[i] = dosfft::im[static_cast<std::size_t>(i)];
    }

    BandLevels levels{};
    for (std::size_t b = 0; b < kBands.size(); ++b) {
        double sum = 0.0;
        for (int k = kBands[b].first; k <= kBands[b].last; ++k) {
            sum += std::fabs(specre[k]);
        }
        levels[b] = roundToInt(sum / kBands[b].divisor);
    }

    for (int i = 0; i < kBlock; ++i) {
        voicesum[i] = 0;
    }
    std::int32_t count = 0;
    for (const VoiceSetting& voice : voices) {
        if (!voice.enabled) {
            continue;
        }
        const double x = voice.position / 100.0;
        ++count;
        if (x == 1.0) {
            // The unshifted voice is the input itself; no transform needed.
            for (int i = 0; i < kBlock; ++i) {
                voicesum[i] += samples[i];
            }
        } else {
            makevoice(x);
        }
    }
    if (count == 0) {
        return levels;
    }

    for (int i = 0; i < kFade; ++i) {
        const std::int32_t mixed = (voicesum[i] / count) * (i + 1) + samples[i] * (kFade - 1 - i);
        samples[i] = static_cast<std::uint8_t>(mixed / kFade);
    }
    for (int i = kFade; i < kBlock - kFade; ++i) {
        samples[i] = static_cast<std::uint8_t>(voicesum[i] / count);
    }
    for (int i = kBlock - kFade; i < kBlock; ++i) {
        const int m = i - (kBlock - kFade);
        const std::int32_t mixed = (voicesum[i] / count) * (kFade - 1 - m) + samples[i] * (m + 1);
        samples[i] = static_cast<std::uint8_t>(mixed / kFade);
    }
    return levels;
}

}  // namespace chorus
