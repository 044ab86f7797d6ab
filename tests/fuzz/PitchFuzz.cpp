// Drives two pitch engines, one with the fast kernels and one with the plain
// reference kernels, through the same random sequence of semitone changes,
// channel switches and blocks, and requires bit-identical output on every call.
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
constexpr uint32_t kMaxFrames = 2048;
constexpr int kMaxCalls = 48;
constexpr uint32_t kGuard = 64;
constexpr int16_t kGuardValue = 0x5a5a;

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
    default: {  // noise from a seed
        uint32_t x = data.ConsumeIntegral<uint32_t>() | 1u;
        for (uint32_t i = 0; i < samples; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            in[i] = static_cast<int16_t>(static_cast<uint16_t>(x));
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
    configure(fast);
    configure(plain);

    std::vector<int16_t> in;
    std::vector<int16_t> outFast;
    std::vector<int16_t> outPlain;
    for (int call = 0; call < kMaxCalls && data.remaining_bytes() > 0; ++call) {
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
            fillBlock(data, in, frames * static_cast<uint32_t>(channels));

            const uint32_t room = std::max<uint32_t>(32, kBlockBytes / 2 / static_cast<uint32_t>(channels)) *
                                  static_cast<uint32_t>(channels);
            outFast.assign(room + kGuard, kGuardValue);
            outPlain.assign(room + kGuard, kGuardValue);
            const uint32_t nFast = fast.process(outFast.data(), in.data(), frames);
            const uint32_t nPlain = plain.process(outPlain.data(), in.data(), frames);
            FUZZ_CHECK(nFast == nPlain);
            FUZZ_CHECK(nFast * static_cast<uint32_t>(channels) <= room);
            FUZZ_CHECK(outFast == outPlain);  // guards included: nothing past the room
            for (uint32_t i = room; i < room + kGuard; ++i)
                FUZZ_CHECK(outFast[i] == kGuardValue);
            break;
        }
        }
    }
    return 0;
}
