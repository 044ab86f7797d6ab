#pragma once
// Test signals and the measurements made on them, shared by the test
// directories: sine blocks, Goertzel power, the strongest frequency in a band
// and the onset of a sound. Header-only; include as "tests/support/Signals.h".

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Samples start .. start + frames - 1 of amplitude x sin(2 pi hz t / rate),
// truncated to 16 bits.
inline std::vector<std::int16_t> sineBlock(
    double hz, double rate, std::uint64_t start, std::uint32_t frames, double amplitude = 12000.0)
{
    std::vector<std::int16_t> v(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        v[i] = static_cast<std::int16_t>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(start + i) / rate));
    return v;
}

// Power of x[0 .. n-1] at hz (Goertzel recurrence), unnormalised.
inline double goertzelPower(const double* x, std::size_t n, double hz, double rate)
{
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Frequency of the strongest component of x[0 .. n-1] between lo and hi Hz: a
// Hann-windowed Goertzel scan on a 1 Hz grid, refined to 0.1 Hz around the best
// point. Cost is O(n x (hi - lo + 20)).
template <typename Sample>
double peakFrequency(const Sample* x, std::size_t n, double rate, double lo, double hi)
{
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<double>(x[i]) *
               (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
    double best = lo;
    double bestPower = -1.0;
    const auto consider = [&](double f) {
        const double p = goertzelPower(w.data(), n, f, rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    };
    for (double f = lo; f <= hi; f += 1.0)
        consider(f);
    const double centre = best;
    for (double f = centre - 1.0; f <= centre + 1.0; f += 0.1)
        consider(f);
    return best;
}

template <typename Sample>
double peakFrequency(const std::vector<Sample>& x, double rate, double lo, double hi)
{
    return peakFrequency(x.data(), x.size(), rate, lo, hi);
}

// The longest stretch of x, as (first sample, length), whose 1 ms frames all
// peak above a quarter of the usual (median) frame peak: sound with no gap.
// A gap shifts a tone's phase and with it the strongest frequency.
inline std::pair<std::size_t, std::size_t> longestSteadyStretch(const std::vector<double>& x, double rate)
{
    const auto frame = std::max<std::size_t>(static_cast<std::size_t>(rate / 1000), 1);
    const std::size_t frames = x.size() / frame;
    std::vector<double> peaks(frames);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i)
            peaks[f] = std::max(peaks[f], std::abs(x[i]));
    if (frames == 0)
        return {0, 0};
    std::vector<double> sorted = peaks;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(frames / 2), sorted.end());
    const double floor = sorted[frames / 2] / 4;
    std::size_t best = 0;
    std::size_t bestLength = 0;
    std::size_t run = 0;
    for (std::size_t f = 0; f <= frames; ++f) {
        if (f < frames && peaks[f] > floor) {
            ++run;
            continue;
        }
        if (run > bestLength) {
            bestLength = run;
            best = f - run;
        }
        run = 0;
    }
    return {best * frame, bestLength * frame};
}

// Index of the first sample from `from` on whose magnitude exceeds
// `threshold`, or std::string::npos.
inline std::size_t onset(const std::vector<double>& x, double threshold, std::size_t from = 0)
{
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold)
            return i;
    return std::string::npos;
}

}  // namespace testsupport
