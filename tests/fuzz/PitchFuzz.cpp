// Drives two pitch engines, one with the fast kernels and one with the plain
// reference kernels, through the same random sequence of semitone changes,
// channel switches and blocks, and requires bit-identical output on every call.
//
// One documented difference is allowed: the fast anti-alias filter saturates
// two-channel sums that leave the 16-bit range where the plain one keeps their
// low 16 bits. Sums stay in range while every sample is within kExactLevel (the
// tap sizes add up to at most about 3.2 x unity), so once a two-channel block
// is filtered after any louder sample, only the shape of the output is compared.
//
// Bounds kept as tweetle keeps them: 44100 Hz, 1024-byte output blocks, pitch
// -85..+47 semitones, and blocks that leave the stretcher at least 32 frames
// after the rate converter (at +47 that is tweetle's 512 mono frames).

#include "pitch/PitchShifter.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr uint32_t kBlockBytes = 1024;
constexpr int kPitchMin = -85;
constexpr int kPitchMax = 47;
constexpr uint32_t kMaxFrames = 1024;
constexpr int kMaxCalls = 64;
// Enough for the first output (about 4850 frames) and some splices after it,
// while keeping each run short.
constexpr uint32_t kFrameBudget = 16384;
constexpr uint32_t kGuard = 64;
constexpr int16_t kGuardValue = 0x5a5a;
constexpr int kExactLevel = 10000;

void configure(pitch::PitchShifter& engine)
{
    engine.setChannels(1);
    engine.setSampleRate(kSampleRate);
    engine.setOutputBlockBytes(kBlockBytes);
}

// Fewest input frames that still give the stretcher 32 frames at this pitch:
// the converter yields about frames / factor, one less at worst.
uint32_t minimumFrames(float factor)
{
    const double frames = std::ceil(34.0 * static_cast<double>(factor));
    return static_cast<uint32_t>(std::max(32.0, frames));
}

void fillBlock(FuzzedDataProvider& data, std::vector<int16_t>& in, uint32_t samples)
{
    in.assign(samples, 0);
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {  // raw fuzz bytes, the rest silent
        const std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(samples * 2);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            in[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
        break;
    }
    case 1: {  // full-scale square wave, the extremes of the arithmetic
        const uint32_t half = data.ConsumeIntegralInRange<uint32_t>(1, 256);
        for (uint32_t i = 0; i < samples; ++i)
            in[i] = ((i / half) % 2 == 0) ? int16_t{32767} : int16_t{-32768};
        break;
    }
    case 2: {  // tone
        const double step = data.ConsumeIntegralInRange<int>(1, 4000) * 2.0 * M_PI / kSampleRate;
        const double level = data.ConsumeIntegralInRange<int>(0, 32767);
        for (uint32_t i = 0; i < samples; ++i)
            in[i] = static_cast<int16_t>(level * std::sin(step * i));
        break;
    }
    default: {  // noise from a seed, full scale or quiet enough for exact two-channel runs
        uint32_t x = data.ConsumeIntegral<uint32_t>() | 1u;
        const int shift = data.ConsumeBool() ? 0 : 2;
        for (uint32_t i = 0; i < samples; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            in[i] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(x)) >> shift);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pitch::PitchShifter probe;
    if (!probe.fastKernels())
        std::fprintf(stderr, "pitch_fuzz: no fast kernels on this machine; comparing plain with plain\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    pitch::PitchShifter fast(pitch::PitchShifter::Kernels::Auto);
    pitch::PitchShifter plain(pitch::PitchShifter::Kernels::Plain);
    // tweetle runs with the latency bound; without it is the engine's default.
    const bool bound = data.ConsumeBool();
    fast.setLatencyBound(bound);
    plain.setLatencyBound(bound);
    configure(fast);
    configure(plain);

    std::vector<int16_t> in;
    std::vector<int16_t> outFast;
    std::vector<int16_t> outPlain;
    uint32_t budget = kFrameBudget;
    bool loudSeen = false;  // a sample beyond kExactLevel went in
    bool exact = true;      // no two-channel block filtered since then
    for (int call = 0; call < kMaxCalls && data.remaining_bytes() > 0 && budget > 0; ++call) {
        switch (data.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const int semitones = data.ConsumeIntegralInRange<int>(kPitchMin, kPitchMax);
            const bool a = fast.setSemitoneShift(semitones);
            const bool b = plain.setSemitoneShift(semitones);
            FUZZ_CHECK(a && b);  // the whole application range is accepted
            FUZZ_CHECK(fast.effectiveRate() == plain.effectiveRate());
            FUZZ_CHECK(fast.effectiveTempo() == plain.effectiveTempo());
            break;
        }
        case 1: {
            const int channels = data.ConsumeBool() ? 1 : 2;
            fast.setChannels(channels);
            plain.setChannels(channels);
            break;
        }
        default: {
            const int channels = fast.channels();
            const uint32_t lowest = minimumFrames(fast.pitchFactor());
            const uint32_t frames = data.ConsumeIntegralInRange<uint32_t>(lowest, std::max(lowest, kMaxFrames));
            budget -= std::min(budget, frames);
            fillBlock(data, in, frames * static_cast<uint32_t>(channels));
            loudSeen = loudSeen ||
                       std::any_of(in.begin(), in.end(), [](int16_t x) { return x > kExactLevel || x < -kExactLevel; });
            // Loud samples held from a one-channel phase are filtered as pairs too.
            exact = exact && !(loudSeen && channels == 2);

            const uint32_t room = std::max<uint32_t>(32, kBlockBytes / 2 / static_cast<uint32_t>(channels)) *
                                  static_cast<uint32_t>(channels);
            outFast.assign(room + kGuard, kGuardValue);
            outPlain.assign(room + kGuard, kGuardValue);
            const uint32_t nFast = fast.process(outFast.data(), in.data(), frames);
            const uint32_t nPlain = plain.process(outPlain.data(), in.data(), frames);
            FUZZ_CHECK(nFast * static_cast<uint32_t>(channels) <= room);
            FUZZ_CHECK(nPlain * static_cast<uint32_t>(channels) <= room);
            for (uint32_t i = room; i < room + kGuard; ++i)
                FUZZ_CHECK(outFast[i] == kGuardValue && outPlain[i] == kGuardValue);
            if (exact) {
                FUZZ_CHECK(nFast == nPlain);
                FUZZ_CHECK(outFast == outPlain);
            }
            break;
        }
        }
    }
    return 0;
}
