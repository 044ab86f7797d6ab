// Both engines behind one: the chosen voice sounds exactly as alone, a change
// of voice starts the new engine afresh (no sound left from an earlier turn),
// and the choice is kept in the settings file.
#include "voicechanger/VoiceSwitch.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tweetle {
namespace {

constexpr std::uint32_t kBlockFrames = 512;

void setUp(PitchEngine& engine, int semitones)
{
    ASSERT_EQ(engine.setChannels(1), EngineResult::Accepted);
    ASSERT_EQ(engine.setSampleRate(44100), EngineResult::Accepted);
    engine.setOutputBlockBytes(2 * kBlockFrames);
    ASSERT_EQ(engine.setSemitoneShift(semitones), EngineResult::Accepted);
}

// Blocks from..to - 1 of a 170 Hz tone with harmonics, each with the frames written.
std::vector<std::int16_t> run(PitchEngine& engine, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> out(kBlockFrames);
    for (std::uint64_t b = from; b < to; ++b) {
        auto in = testsupport::sineBlock(170, 44100, b * kBlockFrames, kBlockFrames, 6000.0);
        const auto second = testsupport::sineBlock(340, 44100, b * kBlockFrames, kBlockFrames, 3000.0);
        for (std::uint32_t i = 0; i < kBlockFrames; ++i)
            in[i] = static_cast<std::int16_t>(in[i] + second[i]);
        const std::uint32_t n = engine.process(out.data(), in.data(), kBlockFrames);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

TEST(VoiceSwitch, TheChosenEngineSoundsAsItDoesAloneAndAChangeStartsTheOtherAfresh)
{
    struct Case {
        Voice first;
        Voice then;
    } const cases[] = {
        {Voice::Classic, Voice::Natural},
        {Voice::Natural, Voice::Classic},
        {Voice::Classic, Voice::Classic},
        {Voice::Natural, Voice::Natural},
    };
    const auto make = [](Voice v) { return v == Voice::Natural ? makeNaturalVoiceEngine() : makePitchShifterEngine(); };
    for (const Case& c : cases) {
        VoiceSwitch both(c.first);
        const auto first = make(c.first);
        for (PitchEngine* e : {static_cast<PitchEngine*>(&both), first.get()})
            setUp(*e, 7);
        EXPECT_EQ(run(both, 0, 30), run(*first, 0, 30));
        EXPECT_EQ(both.latencyFrames(), first->latencyFrames());
        EXPECT_EQ(both.lowDelay(), c.first == Voice::Natural);
        both.setVoice(c.then);
        EXPECT_EQ(both.voice(), c.then);
        // The same voice plays on; another one starts from silence with the settings given so far.
        const auto fresh = make(c.then);
        setUp(*fresh, 7);
        PitchEngine& then = c.then == c.first ? *first : *fresh;
        EXPECT_EQ(both.lowestPitch(), then.lowestPitch());
        EXPECT_EQ(both.highestPitch(), then.highestPitch());
        EXPECT_EQ(both.lowDelay(), c.then == Voice::Natural);
        EXPECT_EQ(run(both, 30, 60), run(then, 30, 60));
    }
}

// A pitch only the classic engine takes: refused while the natural voice is
// chosen, taken while the classic one is.
TEST(VoiceSwitch, AnswersForTheChosenEngine)
{
    VoiceSwitch both(Voice::Natural);
    setUp(both, 3);
    EXPECT_EQ(both.setSemitoneShift(20), EngineResult::PitchRefused);
    both.setVoice(Voice::Classic);
    EXPECT_EQ(both.setSemitoneShift(20), EngineResult::Accepted);
    EXPECT_EQ(both.setSampleRate(4000), EngineResult::Accepted);
    both.setVoice(Voice::Natural);
    EXPECT_EQ(both.setSampleRate(4000), EngineResult::SampleRateRefused);
}

TEST(VoiceSwitch, TheChoiceIsKeptInTheSettingsFile)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("voice-switch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "registry.reg";
    EXPECT_EQ(storedVoice(file), std::nullopt);  // no file yet
    EXPECT_EQ(storedVoice({}), std::nullopt);
    ASSERT_TRUE(storeVoice(file, Voice::Natural));
    EXPECT_EQ(storedVoice(file), Voice::Natural);
    ASSERT_TRUE(storeVoice(file, Voice::Classic));
    EXPECT_EQ(storedVoice(file), Voice::Classic);
    // Something else there: no choice.
    std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\TWEETLE]\n\"Voice\"=dword:00000001\n";
    EXPECT_EQ(storedVoice(file), std::nullopt);
    std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\TWEETLE]\n\"Voice\"=\"robot\"\n";
    EXPECT_EQ(storedVoice(file), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tweetle
