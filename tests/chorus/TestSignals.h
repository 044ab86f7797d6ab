#pragma once
// Signals and an independent reference transform for the chorus core tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "chorus/Voices.h"

namespace chorus::test {

/// A voice-like block: a 150 Hz fundamental with falling harmonics and a little
/// noise, 8-bit around 128, never clipped. Deterministic.
inline void fillVoiceLike(std::uint8_t* block, int count, std::uint32_t seed = 12345U)
{
    std::uint32_t state = seed;
    for (int i = 0; i < count; ++i) {
        const double t = i / 22050.0;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) {
            v += (40.0 / h) * std::sin(2.0 * std::numbers::pi * 150.0 * h * t + 0.7 * h);
        }
        state = state * 1664525U + 1013904223U;
        v += static_cast<double>(state >> 24) / 32.0 - 4.0;
        block[i] = static_cast<std::uint8_t>(std::lround(128.0 + v));
    }
}

/// A sine tone of `hz` at 22050 Hz, amplitude `amplitude` around 128.
inline void fillTone(std::uint8_t* block, int count, double hz, double amplitude)
{
    for (int i = 0; i < count; ++i) {
        const double v = 128.0 + amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 22050.0);
        block[i] = static_cast<std::uint8_t>(std::lround(v));
    }
}

/// Direct DFT with exponent sign `sign` (+1 or -1), unscaled.
inline std::vector<std::complex<double>> directDft(const std::vector<std::complex<double>>& x, int sign)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t m = 0; m < n; ++m) {
        std::complex<double> sum{0.0, 0.0};
        for (std::size_t j = 0; j < n; ++j) {
            // Reduce j*m modulo n first so the angle stays exact for large products.
            const double angle =
                sign * 2.0 * std::numbers::pi * static_cast<double>((j * m) % n) / static_cast<double>(n);
            sum += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[m] = sum;
    }
    return out;
}

/// Frequency in Hz of the strongest bin (1 .. n/2 - 1) of a Hann-windowed block
/// sampled at 22050 Hz, measured with a direct DFT.
inline double peakHz(const std::uint8_t* block, int count)
{
    double mean = 0.0;
    for (int i = 0; i < count; ++i) {
        mean += block[i];
    }
    mean /= count;
    double bestPower = -1.0;
    int bestBin = 0;
    for (int k = 1; k < count / 2; ++k) {
        double sr = 0.0;
        double si = 0.0;
        for (int i = 0; i < count; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (count - 1));
            const double v = (block[i] - mean) * w;
            const double angle = 2.0 * std::numbers::pi * ((k * i) % count) / count;
            sr += v * std::cos(angle);
            si += v * std::sin(angle);
        }
        const double power = sr * sr + si * si;
        if (power > bestPower) {
            bestPower = power;
            bestBin = k;
        }
    }
    return bestBin * 22050.0 / count;
}

}  // namespace chorus::test
