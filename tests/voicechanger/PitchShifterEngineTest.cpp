// tweetle's adapter of the real pitch engine: settings the engine refuses come
// back to the caller, and a refused setting leaves the engine as it was.
#include "voicechanger/PitchEngine.h"
#include "tests/voicechanger/EngineSettings.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace tweetle {
namespace {

constexpr std::uint32_t kBlockFrames = 512;

// Set up as the window sets it up.
std::unique_ptr<PitchEngine> windowEngine(int semitones)
{
    auto engine = makePitchShifterEngine();
    EXPECT_EQ(engine->setChannels(1), EngineResult::Accepted);
    EXPECT_EQ(engine->setSampleRate(44100), EngineResult::Accepted);
    engine->setOutputBlockBytes(2 * kBlockFrames);
    EXPECT_EQ(engine->setSemitoneShift(semitones), EngineResult::Accepted);
    return engine;
}

// Everything the engine hands out for 40 blocks of a 300 Hz tone.
std::vector<std::int16_t> output(PitchEngine& engine)
{
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> out(kBlockFrames);
    for (std::uint64_t b = 0; b < 40; ++b) {
        const auto in = testsupport::sineBlock(300, 44100, b * kBlockFrames, kBlockFrames);
        const std::uint32_t n = engine.process(out.data(), in.data(), kBlockFrames);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

using enginetest::apply;
using enginetest::Setting;

TEST(PitchShifterEngine, EveryRefusalReachesTheCaller)
{
    struct Case {
        Setting setting;
        int value;
        EngineResult expected;
    };
    const Case cases[] = {
        {Setting::Channels, 1, EngineResult::Accepted},
        {Setting::Channels, 2, EngineResult::Accepted},
        {Setting::Channels, 0, EngineResult::ChannelsRefused},
        {Setting::Channels, 3, EngineResult::ChannelsRefused},
        {Setting::Channels, -1, EngineResult::ChannelsRefused},
        {Setting::SampleRate, 1000, EngineResult::Accepted},
        {Setting::SampleRate, 1000000, EngineResult::Accepted},
        {Setting::SampleRate, 999, EngineResult::SampleRateRefused},
        {Setting::SampleRate, 1000001, EngineResult::SampleRateRefused},
        {Setting::SampleRate, 0, EngineResult::SampleRateRefused},
        {Setting::SampleRate, INT_MIN, EngineResult::SampleRateRefused},
        {Setting::Pitch, kPitchMin, EngineResult::Accepted},
        {Setting::Pitch, 0, EngineResult::Accepted},
        {Setting::Pitch, kPitchMax, EngineResult::Accepted},
        {Setting::Pitch, kPitchMin - 1, EngineResult::PitchRefused},
        // The engine itself would take this one, but the loop's blocks cannot feed it.
        {Setting::Pitch, kPitchMax + 1, EngineResult::PitchRefused},
        {Setting::Pitch, INT_MAX, EngineResult::PitchRefused},
        {Setting::Pitch, INT_MIN, EngineResult::PitchRefused},
    };
    for (const Case& c : cases) {
        const auto engine = windowEngine(6);
        EXPECT_EQ(apply(*engine, c.setting, c.value), c.expected)
            << "setting " << static_cast<int>(c.setting) << ", value " << c.value;
    }
}

// Within the window's range, but at 1 MHz the tempo of -60 semitones would
// overflow the engine's splice arithmetic: the engine's own answer comes back.
TEST(PitchShifterEngine, TheEnginesOwnRefusalComesBack)
{
    const auto engine = windowEngine(6);
    ASSERT_EQ(engine->setSampleRate(1000000), EngineResult::Accepted);
    EXPECT_EQ(engine->setSemitoneShift(-60), EngineResult::PitchRefused);
    EXPECT_EQ(engine->setSemitoneShift(-28), EngineResult::Accepted);
}

TEST(PitchShifterEngine, RefusedSettingsLeaveTheSoundAsItWas)
{
    const auto untouched = windowEngine(6);
    const auto refused = windowEngine(6);
    EXPECT_EQ(refused->setChannels(3), EngineResult::ChannelsRefused);
    EXPECT_EQ(refused->setSampleRate(0), EngineResult::SampleRateRefused);
    EXPECT_EQ(refused->setSemitoneShift(kPitchMax + 1), EngineResult::PitchRefused);
    EXPECT_EQ(refused->setSemitoneShift(kPitchMin - 1), EngineResult::PitchRefused);
    const auto expected = output(*untouched);
    ASSERT_GT(expected.size(), 8u * kBlockFrames);
    EXPECT_EQ(output(*refused), expected);
    // The comparison sees an accepted change.
    const auto changed = windowEngine(6);
    ASSERT_EQ(changed->setSemitoneShift(7), EngineResult::Accepted);
    EXPECT_NE(output(*changed), expected);
}

}  // namespace
}  // namespace tweetle
