// Cost of the tempo stretcher. A splice (one full search of 1234 offsets x 511
// products at the defaults) dominates; the other calls only copy.

#include "pitch/StretchKernels.h"
#include "pitch/TempoStretcher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A voice-like test signal: a few harmonics with a slow vibrato.
std::vector<int16_t> voice(size_t frames)
{
    std::vector<int16_t> v(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double f = 180.0 + 12.0 * std::sin(2.0 * M_PI * 5.0 * static_cast<double>(i) / 44100.0);
        phase += 2.0 * M_PI * f / 44100.0;
        const double x = 0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
        v[i] = static_cast<int16_t>(x * 26000.0);
    }
    return v;
}

std::unique_ptr<pitch::TempoStretcher> monoStretcher(bool fast, uint32_t tempo)
{
    auto t = pitch::makeTempoStretcher(fast);
    t->setChannelCount(1);
    t->configure(44100, 82, 28, 12);
    t->setTempoRatio(tempo);
    t->setBlockBytes(1024);
    return t;
}

// Args: tempo (Ratio10k), fast kernels (0 or 1).
void BM_Process(benchmark::State& state)
{
    const auto tempo = static_cast<uint32_t>(state.range(0));
    const bool fast = state.range(1) != 0;
    constexpr uint32_t kFrames = 512;
    constexpr size_t kBlocks = 64;
    const auto signal = voice(kFrames * kBlocks);
    std::vector<int16_t> out(kFrames);
    auto t = monoStretcher(fast, tempo);
    size_t block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t->process(out.data(), signal.data() + block * kFrames, kFrames));
        benchmark::ClobberMemory();
        block = (block + 1) % kBlocks;
        // Below tempo 10000 a splice makes more than a block per call and the
        // held output grows; start afresh before it costs more than the work.
        if (t->outFrames() > 32768) {
            state.PauseTiming();
            t = monoStretcher(fast, tempo);
            state.ResumeTiming();
        }
    }
    const auto frames = static_cast<int64_t>(state.iterations()) * kFrames;
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Process)
    ->ArgNames({"tempo", "fast"})
    ->ArgsProduct({{5000, 7071, 10000, 20000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One full one-channel search at the defaults, per implementation (0 plain,
// 1 SSE2, 2 AVX2, 3 AVX-VNNI, 4 AVX-512BW).
void BM_SearchMono(benchmark::State& state)
{
    const auto variant = static_cast<pitch::SearchVariant>(state.range(0));
    if (!pitch::searchVariantSupported(variant)) {
        state.SkipWithError("not supported on this processor");
        return;
    }
    const auto signal = voice(1234 + 512 + 700);
    std::vector<int16_t> sloped(512);
    pitch::slopeReference(sloped.data(), signal.data() + 1234 + 700, 512, 1, 15);
    const auto search = pitch::monoSearchFunction(variant);
    for (auto _ : state)
        benchmark::DoNotOptimize(search(sloped.data(), signal.data(), 512, 9, 1234));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1234 * 511);
}
BENCHMARK(BM_SearchMono)->ArgName("variant")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
