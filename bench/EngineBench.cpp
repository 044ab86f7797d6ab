// PitchShifter::process as the application drives it: one channel, 44100 Hz,
// 512-frame blocks. Goal: at least 1000 x real time at +6 semitones on one core,
// with output bit-identical to the plain kernels (checked before timing).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/PitchShifter.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr double kSampleRate = 44100.0;
constexpr uint32_t kSignalBlocks = 256;  // about 3 s, looped

// A 150 Hz voice with falling harmonics, a slow vibrato and some noise.
const std::vector<int16_t>& voice()
{
    static const std::vector<int16_t> signal = [] {
        std::vector<int16_t> v(static_cast<size_t>(kBlock) * kSignalBlocks);
        uint32_t state = 12345u;
        double phase = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            phase += 2.0 * std::numbers::pi * 150.0 * (1.0 + 0.03 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) /
                     kSampleRate;
            double x = 0.0;
            for (int h = 1; h <= 8; ++h) {
                x += (6000.0 / h) * std::sin(h * phase + 0.7 * h);
            }
            state = state * 1664525u + 1013904223u;
            x += static_cast<double>(state >> 20) - 2048.0;
            v[i] = static_cast<int16_t>(x);
        }
        return v;
    }();
    return signal;
}

void configure(pitch::PitchShifter& s, int32_t semitones)
{
    s.setChannels(1);
    s.setSampleRate(44100);
    s.setOutputBlockBytes(2 * kBlock);
    s.setSemitoneShift(semitones);
}

// Runs both variants over the whole signal twice and compares every output frame.
bool matchesPlain(int32_t semitones)
{
    pitch::PitchShifter fast(pitch::PitchShifter::Kernels::Auto);
    pitch::PitchShifter plain(pitch::PitchShifter::Kernels::Plain);
    configure(fast, semitones);
    configure(plain, semitones);
    std::vector<int16_t> a(kBlock);
    std::vector<int16_t> b(kBlock);
    for (uint32_t k = 0; k < 2 * kSignalBlocks; ++k) {
        const int16_t* in = voice().data() + static_cast<size_t>(k % kSignalBlocks) * kBlock;
        const uint32_t n = fast.process(a.data(), in, kBlock);
        if (n != plain.process(b.data(), in, kBlock) || !std::equal(a.begin(), a.begin() + n, b.begin())) {
            return false;
        }
    }
    return true;
}

void runProcess(benchmark::State& state, pitch::PitchShifter::Kernels kernels)
{
    const auto semitones = static_cast<int32_t>(state.range(0));
    if (kernels == pitch::PitchShifter::Kernels::Auto && !matchesPlain(semitones)) {
        state.SkipWithError("fast output differs from the plain kernels");
        return;
    }
    pitch::PitchShifter s(kernels);
    configure(s, semitones);
    std::vector<int16_t> out(kBlock);
    uint32_t k = 0;
    // Warm-up so that the stores have their sizes and splices come at their steady rate.
    for (; k < 2 * kSignalBlocks; ++k) {
        s.process(out.data(), voice().data() + static_cast<size_t>(k % kSignalBlocks) * kBlock, kBlock);
    }
    for (auto _ : state) {
        const int16_t* in = voice().data() + static_cast<size_t>(k % kSignalBlocks) * kBlock;
        benchmark::DoNotOptimize(s.process(out.data(), in, kBlock));
        benchmark::ClobberMemory();
        ++k;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kBlock), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] =
        benchmark::Counter(kBlock / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(s.fastKernels() ? "fast kernels" : "plain kernels");
}

void BM_PitchShifterProcess(benchmark::State& state)
{
    runProcess(state, pitch::PitchShifter::Kernels::Auto);
}

void BM_PitchShifterProcessPlain(benchmark::State& state)
{
    runProcess(state, pitch::PitchShifter::Kernels::Plain);
}

}  // namespace

BENCHMARK(BM_PitchShifterProcess)->Arg(-12)->Arg(-6)->Arg(6)->Arg(12);
BENCHMARK(BM_PitchShifterProcessPlain)->Arg(-12)->Arg(-6)->Arg(6)->Arg(12);
