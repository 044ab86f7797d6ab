// tweetle's file run in-process: the live loop's stream, the formats it reads
// and writes, and every refusal with its message and exit status.

#include "voicechanger/FileMode.h"

#include "pitch/PitchShifter.h"
#include "tests/support/CommandRun.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tweetle {
namespace {

using testsupport::readSound;
using testsupport::ScratchDir;
using testsupport::Sound;
using testsupport::voiceLike;
using testsupport::writeSound;

testsupport::CommandResult tweetleRun(
    const std::vector<std::string>& args, const std::string& in = "", const std::string& out = "")
{
    std::vector<std::string> argv{"tweetle"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runInProcess(
        [](int argc, const char* const* a, const filemode::Console& console) {
            TweetleCommand window;
            return runWithoutWindow(argc, a, console, window).value_or(-1);
        },
        argv, in, out);
}

// What the live loop plays for `input` (16-bit frames at `rate`): blocks of
// 512 frames through an engine set up as the window sets it up, the last one
// filled with silence and silent blocks after it, every written frame kept,
// the first as many frames as the input has.
std::vector<std::int16_t> liveStream(const std::vector<std::int16_t>& input, int channels, int rate, int pitch)
{
    pitch::PitchShifter engine;
    engine.setChannels(channels);
    engine.setSampleRate(rate);
    engine.setOutputBlockBytes(static_cast<std::uint32_t>(1024 * channels));
    engine.setSemitoneShift(pitch);
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t frames = input.size() / c;
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(512 * c);
    std::vector<std::int16_t> played(512 * c);
    for (std::size_t at = 0; at < frames || out.size() < input.size(); at += 512) {
        std::fill(block.begin(), block.end(), 0);
        if (at < frames)
            std::copy(input.begin() + static_cast<std::ptrdiff_t>(at * c),
                input.begin() + static_cast<std::ptrdiff_t>(std::min(frames, at + 512) * c), block.begin());
        const std::uint32_t n = engine.process(played.data(), block.data(), 512);
        out.insert(out.end(), played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n * c));
    }
    out.resize(input.size());
    return out;
}

TEST(TweetleFileRun, PlaysExactlyTheLiveStreamLinedUpWithTheInput)
{
    struct Case {
        const char* pitch;  // nullptr: the default
        int semitones;
        std::size_t frames;
    } const cases[] = {
        {nullptr, 6, 3 * 44100 + 123},
        {"0", 0, 2 * 44100 + 511},
        {"-12", -12, 2 * 44100 + 1},
        {"7", 7, 2 * 44100},
        {"47", 47, 44100 + 300},
        {"-85", -85, 20000},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        const std::vector<std::int16_t> input = voiceLike(c.frames, 1, 44100);
        ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, input));
        std::vector<std::string> args{"--input", dir / "in.wav", "--output", dir / "out.wav"};
        if (c.pitch)
            args.insert(args.end(), {"--pitch", c.pitch});
        const testsupport::CommandResult run = tweetleRun(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // not a terminal: nothing but errors
        const Sound out = readSound(dir / "out.wav");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const std::vector<std::int16_t> expected = liveStream(input, 1, 44100, c.semitones);
        ASSERT_EQ(out.samples.size(), input.size());
        EXPECT_TRUE(out.samples == expected);
        // The stream starts with the input: the first splice copies it from its first frame.
        EXPECT_NE(out.samples[600], 0);
    }
}

}  // namespace
}  // namespace tweetle
