// tweetle's adapter of the natural voice: its refusals reach the caller and
// change nothing, it sounds like the voice itself, two channels are two voices,
// and it writes no more than the output block.
#include "voicechanger/PitchEngine.h"
#include "tests/voicechanger/EngineSettings.h"

#include "pitch/NaturalVoice.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace tweetle {
namespace {

constexpr std::uint32_t kBlockFrames = 512;

std::unique_ptr<PitchEngine> windowEngine(int semitones, int channels = 1)
{
    auto engine = makeNaturalVoiceEngine();
    EXPECT_EQ(engine->setChannels(channels), EngineResult::Accepted);
    EXPECT_EQ(engine->setSampleRate(44100), EngineResult::Accepted);
    engine->setOutputBlockBytes(2 * kBlockFrames * static_cast<std::uint32_t>(channels));
    EXPECT_EQ(engine->setSemitoneShift(semitones), EngineResult::Accepted);
    return engine;
}

// A 160 Hz voice-like tone (harmonics 1-6), frames start .. start + n - 1.
std::vector<std::int16_t> toneBlock(std::uint64_t start, std::uint32_t n, double amplitude = 3000.0)
{
    std::vector<std::int16_t> v(n, 0);
    for (int h = 1; h <= 6; ++h) {
        const auto part = testsupport::sineBlock(160.0 * h, 44100, start, n, amplitude / h);
        for (std::uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<std::int16_t>(v[i] + part[i]);
    }
    return v;
}

// Everything the engine hands out for 40 blocks of the tone.
std::vector<std::int16_t> output(PitchEngine& engine)
{
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> out(kBlockFrames);
    for (std::uint64_t b = 0; b < 40; ++b) {
        const auto in = toneBlock(b * kBlockFrames, kBlockFrames);
        const std::uint32_t n = engine.process(out.data(), in.data(), kBlockFrames);
        EXPECT_EQ(n, kBlockFrames);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

using enginetest::apply;
using enginetest::Setting;

TEST(NaturalVoiceEngine, EveryRefusalReachesTheCaller)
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
        {Setting::SampleRate, 8000, EngineResult::Accepted},
        {Setting::SampleRate, 192000, EngineResult::Accepted},
        {Setting::SampleRate, 7999, EngineResult::SampleRateRefused},
        {Setting::SampleRate, 192001, EngineResult::SampleRateRefused},
        {Setting::SampleRate, INT_MIN, EngineResult::SampleRateRefused},
        {Setting::Pitch, -12, EngineResult::Accepted},
        {Setting::Pitch, 0, EngineResult::Accepted},
        {Setting::Pitch, 12, EngineResult::Accepted},
        {Setting::Pitch, -13, EngineResult::PitchRefused},
        {Setting::Pitch, 13, EngineResult::PitchRefused},
        {Setting::Pitch, INT_MAX, EngineResult::PitchRefused},
        {Setting::Pitch, INT_MIN, EngineResult::PitchRefused},
    };
    for (const Case& c : cases) {
        const auto engine = windowEngine(6);
        EXPECT_EQ(apply(*engine, c.setting, c.value), c.expected)
            << "setting " << static_cast<int>(c.setting) << ", value " << c.value;
    }
}

TEST(NaturalVoiceEngine, RefusedSettingsLeaveTheSoundAsItWas)
{
    const auto untouched = windowEngine(6);
    const auto refused = windowEngine(6);
    EXPECT_EQ(refused->setChannels(3), EngineResult::ChannelsRefused);
    EXPECT_EQ(refused->setSampleRate(0), EngineResult::SampleRateRefused);
    EXPECT_EQ(refused->setSemitoneShift(13), EngineResult::PitchRefused);
    EXPECT_EQ(refused->setSemitoneShift(-13), EngineResult::PitchRefused);
    const auto expected = output(*untouched);
    EXPECT_EQ(output(*refused), expected);
    // The comparison sees an accepted change.
    const auto changed = windowEngine(6);
    ASSERT_EQ(changed->setSemitoneShift(7), EngineResult::Accepted);
    EXPECT_NE(output(*changed), expected);
}

// The window's pitch buttons stop where each engine does.
TEST(NaturalVoiceEngine, ReportsItsPitchRange)
{
    const auto natural = makeNaturalVoiceEngine();
    EXPECT_EQ(natural->lowestPitch(), -12);
    EXPECT_EQ(natural->highestPitch(), 12);
    const auto classic = makePitchShifterEngine();
    EXPECT_EQ(classic->lowestPitch(), kPitchMin);
    EXPECT_EQ(classic->highestPitch(), kPitchMax);
    EXPECT_EQ(classic->latencyFrames(), 0u);  // not constant: none to report
}

// The adapter adds nothing: its sound and delay are the voice's own.
TEST(NaturalVoiceEngine, SoundsLikeTheVoiceItself)
{
    for (int semitones : {-12, 0, 5, 12}) {
        const auto engine = windowEngine(semitones);
        pitch::NaturalVoice voice;
        ASSERT_TRUE(voice.setSemitoneShift(semitones));
        EXPECT_EQ(engine->latencyFrames(), voice.latencyFrames());
        std::vector<std::int16_t> expected;
        std::vector<std::int16_t> block(kBlockFrames);
        for (std::uint64_t b = 0; b < 40; ++b) {
            const auto in = toneBlock(b * kBlockFrames, kBlockFrames);
            voice.process(in.data(), block.data(), kBlockFrames);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        EXPECT_EQ(output(*engine), expected) << semitones;
    }
}

// Two channels are two voices: each side comes out as a mono engine makes it.
TEST(NaturalVoiceEngine, TwoChannelsAreTwoVoices)
{
    const auto stereo = windowEngine(6, 2);
    const auto left = windowEngine(6);
    const auto right = windowEngine(6);
    std::vector<std::int16_t> out(2 * kBlockFrames);
    std::vector<std::int16_t> outLeft(kBlockFrames);
    std::vector<std::int16_t> outRight(kBlockFrames);
    for (std::uint64_t b = 0; b < 30; ++b) {
        const auto l = toneBlock(b * kBlockFrames, kBlockFrames);
        const auto r = toneBlock(b * kBlockFrames + 777, kBlockFrames, 1500.0);
        std::vector<std::int16_t> in(2 * kBlockFrames);
        for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
            in[2 * i] = l[i];
            in[2 * i + 1] = r[i];
        }
        ASSERT_EQ(stereo->process(out.data(), in.data(), kBlockFrames), kBlockFrames);
        left->process(outLeft.data(), l.data(), kBlockFrames);
        right->process(outRight.data(), r.data(), kBlockFrames);
        for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
            ASSERT_EQ(out[2 * i], outLeft[i]) << "block " << b << ", frame " << i;
            ASSERT_EQ(out[2 * i + 1], outRight[i]) << "block " << b << ", frame " << i;
        }
    }
}

// A block longer than the output block: only the output block is written (a
// guard after it stays), and the voice keeps time with the input.
TEST(NaturalVoiceEngine, WritesNoMoreThanTheOutputBlock)
{
    for (int channels : {1, 2}) {
        const auto engine = windowEngine(6, channels);
        const auto ch = static_cast<std::size_t>(channels);
        engine->setOutputBlockBytes(2 * 100 * static_cast<std::uint32_t>(channels));
        const std::vector<std::int16_t> in(ch * 3000, 1000);
        std::vector<std::int16_t> out(ch * 3000, 12345);
        EXPECT_EQ(engine->process(out.data(), in.data(), 3000), 100u) << channels;
        EXPECT_EQ(out[ch * 100], 12345) << channels;
        EXPECT_EQ(out.back(), 12345) << channels;
        // 3000 frames went in: the delay line is full of the input's DC by now.
        EXPECT_EQ(engine->process(out.data(), in.data(), 10), 10u);
        EXPECT_EQ(out[0], 1000) << channels;
    }
}

// Delay queued after the voice (a budget from the loop) is won back by cutting
// the ends of quiet blocks only; the cut joins with a short cross-fade and the
// voice itself goes on as if nothing was cut.
TEST(NaturalVoiceEngine, WinsQueuedDelayBackInQuietBlocksOnly)
{
    struct Case {
        const char* name;
        int channels;
        double amplitude;
        std::uint32_t budget;
        std::vector<std::uint32_t> written;  // per block
    } const cases[] = {
        {"quiet", 1, 30.0, 300, {256, 468, 512, 512}},
        {"quiet, two channels", 2, 30.0, 600, {256, 256, 424, 512}},
        {"quiet, no budget", 1, 30.0, 0, {512, 512, 512, 512}},
        {"loud", 1, 3000.0, 300, {512, 512, 512, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ch = static_cast<std::size_t>(c.channels);
        const auto trimmed = windowEngine(6, c.channels);
        const auto whole = windowEngine(6, c.channels);
        std::vector<std::int16_t> out(ch * kBlockFrames);
        std::vector<std::int16_t> expected(ch * kBlockFrames);
        for (std::uint64_t b = 0; b < 10; ++b) {
            const auto mono = toneBlock(b * kBlockFrames, kBlockFrames, c.amplitude);
            std::vector<std::int16_t> in(ch * kBlockFrames);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = mono[i / ch];
            if (b == 6)
                trimmed->setTrimBudget(c.budget);
            const std::uint32_t n = trimmed->process(out.data(), in.data(), kBlockFrames);
            ASSERT_EQ(whole->process(expected.data(), in.data(), kBlockFrames), kBlockFrames);
            const std::uint32_t want = b >= 6 ? c.written[b - 6] : kBlockFrames;
            ASSERT_EQ(n, want) << "block " << b;
            // What is kept before the cross-fade is the voice's own sound.
            const std::size_t same = ch * (n == kBlockFrames ? n : n - 32);
            for (std::size_t i = 0; i < same; ++i)
                ASSERT_EQ(out[i], expected[i]) << "block " << b << ", sample " << i;
        }
    }
}

}  // namespace
}  // namespace tweetle
