// NaturalVoice::process as a live loop drives it: 44100 Hz, mono, blocks of 512
// and of 64 frames. Goal: at least 300 x real time on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/NaturalVoice.h"

namespace {

constexpr double kSampleRate = 44100.0;
constexpr std::size_t kSignalFrames = 4 * 44100;  // looped

// Speech-like: a 120 Hz voice with vibrato and falling harmonics in syllables of
// 0.3 s, with hissing pauses of 0.1 s between them.
const std::vector<std::int16_t>& speech()
{
    static const std::vector<std::int16_t> signal = [] {
        std::vector<std::int16_t> v(kSignalFrames);
        std::uint32_t state = 12345u;
        double phase = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            phase += 2.0 * std::numbers::pi * 120.0 * (1.0 + 0.05 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) /
                     kSampleRate;
            state = state * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(state >> 16) - 32768.0) * 0.03;
            double x = 0.0;
            if (std::fmod(t, 0.4) < 0.3) {
                for (int h = 1; h <= 12; ++h)
                    x += (6000.0 / h) * std::sin(h * phase + 0.7 * h);
            }
            v[i] = static_cast<std::int16_t>(x + hiss);
        }
        return v;
    }();
    return signal;
}

void BM_NaturalVoiceProcess(benchmark::State& state)
{
    const auto semitones = static_cast<int>(state.range(0));
    const auto block = static_cast<std::size_t>(state.range(1));
    pitch::NaturalVoice voice;
    voice.setSemitoneShift(semitones);
    std::vector<std::int16_t> out(block);
    std::size_t at = 0;
    const auto next = [&] {
        if (at + block > speech().size())
            at = 0;
        voice.process(speech().data() + at, out.data(), block);
        at += block;
    };
    for (std::size_t k = 0; k < kSignalFrames / block; ++k)
        next();
    for (auto _ : state) {
        next();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(block) / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_NaturalVoiceProcess)->Args({-12, 512})->Args({-6, 512})->Args({6, 512})->Args({12, 512})->Args({6, 64});
