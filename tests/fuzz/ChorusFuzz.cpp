// The chorus block transformation on random blocks and voice settings within
// the sliders' range (50..150). Checks per input:
// - band levels are never negative and never exceed what a full-scale block
//   can give;
// - with no voice switched on, or only voices at 100, the block comes back
//   unchanged;
// - the voice sum stays within what the enabled voices can add up to, so the
//   8-bit output never wraps;
// - the result depends only on the block and the settings: the same block
//   after another one gives the same output (no state carried between blocks).

#include "chorus/Voices.h"
#include "chorus/dosfft.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Block = std::array<std::uint8_t, chorus::kBlock>;
using Voices = std::array<chorus::VoiceSetting, 4>;

// Largest band level: every bin's real part at most 255 x 1024.
constexpr std::array<int, 6> kBandBins{20, 40, 90, 100, 120, 130};
constexpr std::array<int, 6> kBandDivisors{400, 300, 170, 150, 150, 150};

Voices readVoices(FuzzedDataProvider& data)
{
    Voices voices{};
    for (auto& v : voices) {
        v.enabled = data.ConsumeBool();
        v.position = data.ConsumeIntegralInRange<int>(50, 150);
    }
    return voices;
}

Block readBlock(FuzzedDataProvider& data)
{
    Block block{};
    block.fill(128);
    const std::size_t n = data.ConsumeIntegralInRange<std::size_t>(0, chorus::kBlock);
    const auto bytes = data.ConsumeBytes<std::uint8_t>(n);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

struct Result {
    Block out;
    chorus::BandLevels levels;
};

Result run(const Block& in, const Voices& voices)
{
    std::memcpy(chorus::samples, in.data(), in.size());
    Result r{};
    r.levels = chorus::transform(voices);
    std::memcpy(r.out.data(), chorus::samples, r.out.size());

    int enabled = 0;
    bool onlyUnshifted = true;
    for (const auto& v : voices) {
        if (v.enabled) {
            ++enabled;
            onlyUnshifted = onlyUnshifted && v.position == 100;
        }
    }
    for (std::size_t b = 0; b < r.levels.size(); ++b) {
        FUZZ_CHECK(r.levels[b] >= 0);
        FUZZ_CHECK(r.levels[b] <= kBandBins[b] * 255 * chorus::kBlock / kBandDivisors[b] + 1);
    }
    if (enabled == 0 || onlyUnshifted)
        FUZZ_CHECK(r.out == in);
    if (enabled > 0)
        for (int i = 0; i < chorus::kBlock; ++i)
            FUZZ_CHECK(chorus::voicesum[i] >= 0 && chorus::voicesum[i] <= 255 * enabled);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dosfft::initfft(chorus::kBlock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const Voices voicesA = readVoices(data);
    const Voices voicesB = readVoices(data);
    const Block blockA = readBlock(data);
    const Block blockB = readBlock(data);

    const Result first = run(blockA, voicesA);
    run(blockB, voicesB);
    const Result again = run(blockA, voicesA);
    FUZZ_CHECK(first.out == again.out);
    FUZZ_CHECK(first.levels == again.levels);
    return 0;
}
