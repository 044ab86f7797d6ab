// tweetle's file run in-process: the live loop's stream, the formats it reads
// and writes, and every refusal with its message and exit status.

#include "voicechanger/FileMode.h"

#include "pitch/NaturalVoice.h"
#include "pitch/PitchShifter.h"
#include "tests/support/CommandRun.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tweetle {
namespace {

using testsupport::readSound;
using testsupport::ScratchDir;
using testsupport::Sound;
using testsupport::voiceLike;
using testsupport::writeSound;

// Runs the command inside the test process with the program name put in front of `args`, and hands
// back the exit status and what went to standard error. `in` and `out` go through to runInProcess
// and are empty unless a test sets them.
testsupport::CommandResult tweetleRun(
    const std::vector<std::string>& args, const std::string& in = "", const std::string& out = "")
{
    std::vector<std::string> argv{"tweetle"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runInProcess(
        [](int argc, const char* const* a, const filemode::Console& console) {
            TweetleCommand window;
            // An empty result carries no exit status. It becomes -1, which matches none of the
            // statuses 0, 1 and 2 that the tests expect, so a command line that is not handled
            // here fails its test instead of passing for a success.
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
    // The size is in bytes: 512 frames of 2 bytes per channel, so 1024 for mono and 2048 for
    // stereo. It has to agree with the 512-frame blocks fed below.
    engine.setOutputBlockBytes(static_cast<std::uint32_t>(1024 * channels));
    engine.setSemitoneShift(pitch);
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t frames = input.size() / c;
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(512 * c);
    std::vector<std::int16_t> played(512 * c);
    // `at` counts frames, while the two sizes count samples over all channels. The first condition
    // feeds the whole input. The second goes on with silent blocks while the engine still owes
    // output, so the loop ends only if the engine keeps producing frames.
    for (std::size_t at = 0; at < frames || out.size() < input.size(); at += 512) {
        std::fill(block.begin(), block.end(), 0);
        // The end is clamped to the input. With 132423 frames the last block starts at 132096 and
        // copies 327 frames; the 185 after them stay at the zeros just filled in.
        if (at < frames)
            std::copy(input.begin() + static_cast<std::ptrdiff_t>(at * c),
                input.begin() + static_cast<std::ptrdiff_t>(std::min(frames, at + 512) * c), block.begin());
        // The engine may return a number of frames other than 512. Only the first n * c samples of
        // `played` belong to this call; what lies behind them can be left over from an earlier
        // block and must not be appended.
        const std::uint32_t n = engine.process(played.data(), block.data(), 512);
        out.insert(out.end(), played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n * c));
    }
    // The loop ends with at least as many samples as the input has, so this only cuts the surplus
    // and never pads with zeros that would hide a short stream.
    out.resize(input.size());
    return out;
}

// The expected samples come from driving the engine directly in liveStream, so any difference in
// block size, setup or alignment between the file run and that loop shows as a differing sample.
TEST(TweetleFileRun, PlaysExactlyTheLiveStreamLinedUpWithTheInput)
{
    // None of the lengths is a multiple of 512, so each case goes through a last block filled up
    // with silence; 20000 frames, for example, leave 32 for it. The pitches 47 and -85 are the two
    // ends of the accepted range.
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
        // Without the option the run must still equal the stream at 6 semitones, so the first case
        // also pins the default pitch.
        if (c.pitch)
            args.insert(args.end(), {"--pitch", c.pitch});
        const testsupport::CommandResult run = tweetleRun(args);
        // The cases share one output name. A failed run has to stop the test here, or the file
        // left by the case before would be read as this one's result.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // not a terminal: nothing but errors
        const Sound out = readSound(dir / "out.wav");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const std::vector<std::int16_t> expected = liveStream(input, 1, 44100, c.semitones);
        // The length is asserted first because sample 600 is read below. Comparing inside
        // EXPECT_TRUE keeps a failure short instead of printing the start of both vectors.
        ASSERT_EQ(out.samples.size(), input.size());
        EXPECT_TRUE(out.samples == expected);
        // The stream starts with the input: the first splice copies it from its first frame.
        EXPECT_NE(out.samples[600], 0);
    }
}

// What the natural voice makes of `input`, its delay left out at the front and
// as long as the input: the voice with nothing in the way.
std::vector<std::int16_t> naturalStream(const std::vector<std::int16_t>& input, int channels, int pitch)
{
    const std::size_t c = static_cast<std::size_t>(channels);
    std::vector<std::int16_t> out(input.size());
    // Each channel gets a new voice, so no state passes from the left side to the right. The
    // samples are taken out of the interleaved input, shifted as a mono signal and put back at i *
    // c + ch.
    for (std::size_t ch = 0; ch < c; ++ch) {
        pitch::NaturalVoice voice;
        voice.setSemitoneShift(pitch);
        const std::size_t delay = voice.latencyFrames();
        // The voice gives input frame i back at i + delay. The extra `delay` zeros push the last
        // input frames out of it; without them the copy below would read past the end, since its
        // highest index is frames + delay - 1.
        std::vector<std::int16_t> side(input.size() / c + delay, 0);
        for (std::size_t i = 0; i < input.size() / c; ++i)
            side[i] = input[i * c + ch];
        std::vector<std::int16_t> shifted(side.size());
        voice.process(side.data(), shifted.data(), side.size());
        for (std::size_t i = 0; i < input.size() / c; ++i)
            out[i * c + ch] = shifted[i + delay];
    }
    return out;
}

// --voice natural: the natural voice's stream, lined up with the input and as
// long as it, one voice per channel.
TEST(TweetleFileRun, TheNaturalVoiceLinesUpWithTheInput)
{
    // The stereo case has an odd number of frames, 44101, which shows up channels swapped or
    // frames split at the end. The last case is only 300 frames long, so the tail has to be right
    // even for a very short input.
    struct Case {
        const char* pitch;  // nullptr: the default
        int semitones;
        int channels;
        std::size_t frames;
    } const cases[] = {
        {nullptr, 6, 1, 2 * 44100 + 123},
        {"-12", -12, 1, 44100 + 511},
        {"12", 12, 2, 44100 + 1},
        {"0", 0, 1, 300},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        const std::vector<std::int16_t> input = voiceLike(c.frames, c.channels, 44100);
        ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, c.channels, input));
        std::vector<std::string> args{"--voice", "natural", "--input", dir / "in.wav", "--output", dir / "out.wav"};
        if (c.pitch)
            args.insert(args.end(), {"--pitch", c.pitch});
        const testsupport::CommandResult run = tweetleRun(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = readSound(dir / "out.wav");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.channels, c.channels);
        ASSERT_EQ(out.samples.size(), input.size());
        EXPECT_TRUE(out.samples == naturalStream(input, c.channels, c.semitones));
        // This does not depend on naturalStream: an output that is even one frame early or late
        // differs from the input, so the check would catch a delay that the run and the helper
        // both got wrong.
        if (c.semitones == 0) {
            EXPECT_TRUE(out.samples == input);  // no shift: the input itself, on time
        }
    }
}

// Replaces {dir} in `text` with the scratch directory.
std::string at(const ScratchDir& dir, std::string text)
{
    // Each pass searches from the start again and replaces the five characters of the mark, so
    // several marks in one text all go. The scratch path itself must not contain the mark, or the
    // loop would not end.
    for (std::size_t p; (p = text.find("{dir}")) != std::string::npos;)
        text.replace(p, 5, dir.path().string());
    return text;
}

// One table covers every refusal here. The whole of standard error is compared, so an additional
// line or a changed word fails as surely as a wrong status.
TEST(TweetleFileRun, RefusesBadInputWithOneLineNamingTheFileAndLeavesNoOutput)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(6000, 1, 44100);
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voice));
    ASSERT_TRUE(writeSound(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 6, voiceLike(6000, 6, 44100)));
    // These are the same samples as in.wav under a rate of 800 Hz. That is below the lower limit
    // of both voices, 1000 and 8000 Hz, so one file serves both refusals.
    ASSERT_TRUE(writeSound(dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 800, 1, voice));
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before any run opens the file. The next line writes nothing and leaves a file of
        // zero bytes.
        std::ofstream(dir / "notes.txt") << "Dear diary, today I sang.\n";
        std::ofstream(dir / "empty.wav");
        // A WAV header whose data chunk is cut off in the middle of its header.
        const std::string whole = testsupport::slurp(dir / "in.wav");
        // In a 44-byte WAV header the data marker stands at byte 36, so the first 30 bytes hold
        // the RIFF start but no data chunk.
        std::ofstream(dir / "cut.wav", std::ios::binary) << whole.substr(0, 30);
    }
    std::filesystem::create_directory(dir / "sub");
    // Both links lead to the samples of in.wav under other names. Comparing path texts would miss
    // them, so these cases, and the one through /proc/self/root, hold only if the run compares the
    // files themselves.
    std::filesystem::create_symlink(dir / "in.wav", dir / "link.wav");
    std::filesystem::create_hard_link(dir / "in.wav", dir / "hard.wav");
    const std::string in = dir / "in.wav";

    // Status 2 goes with a command line that cannot be understood, and its message points to
    // --help. Status 1 goes with a well-formed request that cannot be carried out, which includes
    // a pitch outside the range.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // the whole of standard error; {dir} is the scratch directory
    } const cases[] = {
        {{"--input", "{dir}/missing.wav", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot read {dir}/missing.wav: No such file or directory\n"},
        {{"--input", "{dir}/sub", "--output", "{dir}/out.wav"}, 1, "tweetle: cannot read {dir}/sub: Is a directory\n"},
        {{"--input", "{dir}/notes.txt", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot read {dir}/notes.txt: not a sound file\n"},
        {{"--input", "{dir}/empty.wav", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot read {dir}/empty.wav: empty file\n"},
        {{"--input", "{dir}/cut.wav", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot read {dir}/cut.wav: Error in WAV file. No 'data' chunk marker\n"},
        {{"--input", "{dir}/six.wav", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot change {dir}/six.wav: 6 channels (tweetle takes 1 or 2)\n"},
        {{"--input", "{dir}/slow.wav", "--output", "{dir}/out.wav"}, 1,
            "tweetle: cannot change {dir}/slow.wav: 800 Hz (tweetle takes 1000 ... 1000000 Hz)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.mp3"}, 1,
            "tweetle: cannot write {dir}/out.mp3: unknown format (name it .wav or .flac)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/nowhere/out.wav"}, 1,
            "tweetle: cannot write {dir}/nowhere/out.wav: No such file or directory\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/in.wav"}, 1,
            "tweetle: cannot write {dir}/in.wav: it is the input file\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/link.wav"}, 1,
            "tweetle: cannot write {dir}/link.wav: it is the input file\n"},
        {{"--input", "{dir}/link.wav", "--output", "{dir}/hard.wav"}, 1,
            "tweetle: cannot write {dir}/hard.wav: it is the input file\n"},
        {{"--input", "{dir}/in.wav", "--output", "/proc/self/root{dir}/in.wav"}, 1,
            "tweetle: cannot write /proc/self/root{dir}/in.wav: it is the input file\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/sub/"}, 1,
            "tweetle: cannot write {dir}/sub/: unknown format (name it .wav or .flac)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--pitch", "48"}, 1,
            "tweetle: --pitch 48 is out of range (-85 ... 47)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--pitch=-86"}, 1,
            "tweetle: --pitch -86 is out of range (-85 ... 47)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--voice", "natural", "--pitch", "13"}, 1,
            "tweetle: --pitch 13 is out of range for the natural voice (-12 ... 12)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--pitch", "-13", "--voice=natural"}, 1,
            "tweetle: --pitch -13 is out of range for the natural voice (-12 ... 12)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--voice", "robot"}, 2,
            "tweetle: --voice takes classic or natural, not 'robot' (see tweetle --help)\n"},
        {{"--input", "{dir}/slow.wav", "--output", "{dir}/out.wav", "--voice", "natural"}, 1,
            "tweetle: cannot change {dir}/slow.wav: 800 Hz (the natural voice takes 8000 ... 192000 Hz)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--pitch", "6x"}, 2,
            "tweetle: --pitch takes a whole number of semitones, not '6x' (see tweetle --help)\n"},
        {{"--input", "{dir}/in.wav"}, 2, "tweetle: --output is missing (see tweetle --help)\n"},
        {{"--output", "{dir}/out.wav"}, 2, "tweetle: --input is missing (see tweetle --help)\n"},
        {{"--input", "{dir}/in.wav", "--output"}, 2, "tweetle: option '--output' needs a value (see tweetle --help)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "5"}, 2,
            "tweetle: unexpected argument '5' (see tweetle --help)\n"},
        {{"--input", "{dir}/in.wav", "--output", "{dir}/out.wav", "--voices", "50"}, 2,
            "tweetle: unknown option '--voices' (see tweetle --help)\n"},
        {{"--input=", "--output", "{dir}/out.wav"}, 2, "tweetle: --input needs a file name (see tweetle --help)\n"},
        {{"--help=yes"}, 2, "tweetle: option '--help' takes no value (see tweetle --help)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(at(dir, a));
        SCOPED_TRACE(args.back());
        const testsupport::CommandResult run = tweetleRun(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, at(dir, c.message));
        // Checked after each case, so an output or temporary file is noticed at the run that left
        // it. The list names all prepared files in sorted order; a new one must be added here too.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.wav", "empty.wav", "hard.wav", "in.wav", "link.wav",
                                     "notes.txt", "six.wav", "slow.wav", "sub"}));
    }
    // The input is what it was.
    EXPECT_TRUE(readSound(in).samples == voice);
}

TEST(TweetleFileRun, AFullDiskLeavesTheOldOutputAndNoTemporaryFile)
{
    ScratchDir dir;
    // One second of mono is 88200 bytes of samples, well over the limit of 20000 set below. The
    // input therefore has to be written before the limit, and an output of the same length cannot
    // fit under it.
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(44100, 1, 44100)));
    {
        std::ofstream(dir / "out.wav") << "the old take";
    }
    testsupport::FileSizeLimit limit;
    ASSERT_TRUE(limit.set(20000));
    const testsupport::CommandResult run = tweetleRun({"--input", dir / "in.wav", "--output", dir / "out.wav"});
    // The run shares the test's process, so the limit is lifted before the results are checked and
    // anything more is written.
    ASSERT_TRUE(limit.restore());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tweetle: cannot write " + (dir / "out.wav") + ": File too large\n");
    // The old text can survive only if the new sound is not written straight into out.wav.
    EXPECT_EQ(testsupport::slurp(dir / "out.wav"), "the old take");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST(TweetleFileRun, RefusesAFolderAsItsOutputBeforeReadingAnything)
{
    ScratchDir dir;
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(10000, 1, 44100)));
    // The folder ends in .wav so that it gets past the check of the format name; a plain folder
    // name, as in the table of refusals, is already turned down there.
    std::filesystem::create_directory(dir / "takes.wav");
    const std::string input = testsupport::slurp(dir / "in.wav");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole input, about 20 kB, fits into a Linux pipe's default 64 kB, so this write returns
    // although nobody reads yet. The write end is closed afterwards, so a run that did read would
    // meet the end of the input instead of waiting.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);

    std::vector<const char*> argv{"tweetle", "--input", "-", "--output", nullptr, nullptr};
    const std::string out = dir / "takes.wav";
    // argv keeps only the pointer, so `out` has to live until the run is over. The last entry
    // stays null, as in a real argument list, and is not counted in the 5.
    argv[4] = out.c_str();
    filemode::Console console;
    console.inFd = fds[0];
    console.outFd = -1;
    console.err = std::tmpfile();
    TweetleCommand window;
    // The result is an optional, and an empty one does not equal 1, so a run that asks for the
    // window fails here as well.
    EXPECT_EQ(runWithoutWindow(5, argv.data(), console, window), 1);
    // The same stream was just written to; going back to its start is required before reading and
    // makes the message the first thing read.
    std::rewind(console.err);
    char message[256] = {};
    EXPECT_NE(std::fgets(message, sizeof message, console.err), nullptr);
    std::fclose(console.err);
    EXPECT_EQ(std::string(message), "tweetle: cannot write " + out + ": Is a directory\n");
    // The input is still all in the pipe: nothing of it was read.
    int left = 0;
    // FIONREAD gives the number of bytes waiting in the pipe without taking them out.
    ASSERT_EQ(::ioctl(fds[0], FIONREAD, &left), 0);
    EXPECT_EQ(static_cast<std::size_t>(left), input.size());
    ::close(fds[0]);
}

TEST(TweetleFileRun, SaysWhenItsInputIsCutShortAndWritesWhatIsThere)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(88200, 1, 44100);
    ASSERT_TRUE(writeSound(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voice));
    {
        // The header still announces 88200 frames, but only 2 * 49978 = 99956 bytes of samples
        // follow its 44 bytes, which makes a file of exactly 100000 bytes.
        std::ofstream(dir / "cut.wav", std::ios::binary)
            << testsupport::slurp(dir / "whole.wav").substr(0, 44 + 2 * 49978);
    }
    const testsupport::CommandResult cut = tweetleRun({"--input", dir / "cut.wav", "--output", dir / "out.wav"});
    // A short input is a warning and not a refusal: the status stays 0 although standard error has
    // a line.
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(
        cut.err, "tweetle: " + (dir / "cut.wav") + " is cut short (49978 of 88200 frames); the output ends with it\n");
    EXPECT_EQ(readSound(dir / "out.wav").frames(), 49978u);

    // The same sound uncut must give no message, which shows that the warning comes from the
    // missing frames and not from the way the file is written.
    const testsupport::CommandResult whole = tweetleRun({"--input", dir / "whole.wav", "--output", dir / "out.wav"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
}

}  // namespace
}  // namespace tweetle
