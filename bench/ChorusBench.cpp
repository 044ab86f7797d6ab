// Cost of the chorus core per 1024-sample block (46.4 ms of sound at 22050 Hz).
// Goal: one block with four shifted voices below 1 % of that, i.e. below 464 us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "chorus/Voices.h"
#include "chorus/dosfft.h"

namespace {

constexpr double kBlockSeconds = chorus::kBlock / 22050.0;

// A 150 Hz voice with falling harmonics and some noise, 8-bit around 128.
std::array<std::uint8_t, chorus::kBlock> voiceLikeBlock() {
    std::array<std::uint8_t, chorus::kBlock> block{};
    std::uint32_t state = 12345U;
    for (int i = 0; i < chorus::kBlock; ++i) {
        const double t = i / 22050.0;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) {
            v += (40.0 / h) * std::sin(2.0 * std::numbers::pi * 150.0 * h * t + 0.7 * h);
        }
        state = state * 1664525U + 1013904223U;
        v += static_cast<double>(state >> 24) / 32.0 - 4.0;
        block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(128.0 + v));
    }
    return block;
}

void reportShareOfBlock(benchmark::State& state) {
    // Time per block as a percentage of the block's duration. The library prints an
    // inverted rate with an "s" suffix; read "0.2s" as 0.2 %.
    state.counters["block_share_pct"] = benchmark::Counter(
        kBlockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TransformFourVoices(benchmark::State& state) {
    dosfft::initfft(chorus::kBlock);
    const auto input = voiceLikeBlock();
    const std::array<chorus::VoiceSetting, 4> voices{{{true, 50}, {true, 75}, {true, 125}, {true, 150}}};
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), std::begin(chorus::samples));
        benchmark::DoNotOptimize(chorus::transform(voices));
        benchmark::ClobberMemory();
    }
    reportShareOfBlock(state);
}
BENCHMARK(BM_TransformFourVoices)->Unit(benchmark::kMicrosecond);

void BM_ForwardFft(benchmark::State& state) {
    dosfft::initfft(chorus::kBlock);
    const auto input = voiceLikeBlock();
    std::copy(input.begin(), input.end(), std::begin(chorus::samples));
    for (auto _ : state) {
        dosfft::fft();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ForwardFft)->Unit(benchmark::kMicrosecond);

void BM_ScaledInverseFft(benchmark::State& state) {
    dosfft::initfft(chorus::kBlock);
    const auto input = voiceLikeBlock();
    std::copy(input.begin(), input.end(), std::begin(chorus::samples));
    dosfft::fft();
    std::copy(dosfft::re.begin(), dosfft::re.end(), dosfft::invre.begin());
    std::copy(dosfft::im.begin(), dosfft::im.end(), dosfft::invim.begin());
    for (auto _ : state) {
        dosfft::ifftscaled();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaledInverseFft)->Unit(benchmark::kMicrosecond);

}  // namespace
