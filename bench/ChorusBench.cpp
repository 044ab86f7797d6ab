// Cost of the chorus core per 1024-sample block (46.4 ms of sound at 22050 Hz).
// Goal: one block with four shifted voices below 1 % of that, i.e. below 464 us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "chorus/Voices.h"
#include "chorus/dosfft.h"
#include "tests/chorus/TestSignals.h"

namespace {

constexpr double kBlockSeconds = chorus::kBlock / 22050.0;

// The chorus tests' voice-like block: 150 Hz with falling harmonics and some noise.
std::array<std::uint8_t, chorus::kBlock> voiceLikeBlock()
{
    std::array<std::uint8_t, chorus::kBlock> block{};
    chorus::test::fillVoiceLike(block.data(), chorus::kBlock);
    return block;
}

void reportShareOfBlock(benchmark::State& state)
{
    // Time per block as a percentage of the block's duration. The library prints an
    // inverted rate with an "s" suffix; read "0.2s" as 0.2 %.
    state.counters["block_share_pct"] = benchmark::Counter(
        kBlockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TransformFourVoices(benchmark::State& state)
{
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

void BM_ForwardFft(benchmark::State& state)
{
    dosfft::initfft(chorus::kBlock);
    const auto input = voiceLikeBlock();
    std::copy(input.begin(), input.end(), std::begin(chorus::samples));
    for (auto _ : state) {
        dosfft::fft();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ForwardFft)->Unit(benchmark::kMicrosecond);

void BM_ScaledInverseFft(benchmark::State& state)
{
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
