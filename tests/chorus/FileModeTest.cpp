// harmonette's file run in-process: the live loop's blocks, the voices it
// sings by default, the rate conversions and its refusals.

#include "chorus/FileMode.h"

#include "chorus/dosfft.h"
#include "tests/support/CommandRun.h"
#include "tests/support/Signals.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace chorus {
namespace {

using testsupport::readSound;
using testsupport::ScratchDir;
using testsupport::Sound;
using testsupport::voiceLike;
using testsupport::writeSound;

// Drives the harmonette command inside the test process and judges it by exit status, exact error
// text and the sound files it leaves. Inputs are written to a scratch directory, harmonetteRun
// hands the arguments to runWithoutWindow, and the output is read back. For 8-bit results the
// expected samples come from liveBlocks, which works on the global samples buffer block by block;
// eightBit and sixteenBit carry sound between that form and the 16-bit samples the file helpers
// use. Converted rates are judged by length and strongest frequency instead.
testsupport::CommandResult harmonetteRun(
    const std::vector<std::string>& args, const std::filesystem::path& registry = {})
{
    std::vector<std::string> argv{"harmonette"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runInProcess(
        [&registry](int argc, const char* const* a, const filemode::Console& console) {
            HarmonetteCommand window;
            // An empty optional becomes -1, a status no case expects, so a run that returns no
            // status fails the status check.
            return runWithoutWindow(argc, a, console, registry, window).value_or(-1);
        },
        argv);
}

// What the live loop plays for 8-bit `input`: each block of 1024 through
// `transform` with the voices given, the last one filled up with silence.
std::vector<std::uint8_t> liveBlocks(const std::vector<std::uint8_t>& input, const VoiceSettings& voices)
{
    // Set up here as well, so the expected samples do not depend on a command having run first.
    dosfft::initfft(kBlock);
    std::vector<std::uint8_t> out;
    // For 10 * 1024 + 300 = 10540 samples this makes 11 passes, and the last one starts at 10240
    // with only 300 samples left.
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        // 128 is the zero level of unsigned 8-bit sound. The buffer still holds the previous
        // block's result, so without this fill a short last block would be followed by old
        // samples.
        std::fill(samples, samples + kBlock, std::uint8_t{128});
        // The min stops the copy at the end of the input when fewer than kBlock samples remain.
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(at),
            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + kBlock)), samples);
        // Works in place: the result replaces the block just copied into samples.
        transform(voices);
        out.insert(out.end(), samples, samples + kBlock);
    }
    // Drops the padding of the last block, for example 11264 samples back to 10540, because the
    // results are compared as whole vectors and must match in length.
    out.resize(input.size());
    return out;
}

// Keeps the high byte and moves the zero level to 128: -32768 gives 0, 0 gives 128 and 32767 gives
// 255. The low byte is lost.
std::vector<std::uint8_t> eightBit(const std::vector<std::int16_t>& v)
{
    std::vector<std::uint8_t> out;
    for (std::int16_t s : v)
        out.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    return out;
}

// Undoes eightBit except for the low byte: 0 gives -32768, 128 gives 0 and 255 gives 32512. Going
// from 8 bits to 16 and back is exact, for example 200 to 18432 to 200.
std::vector<std::int16_t> sixteenBit(const std::vector<std::uint8_t>& v)
{
    std::vector<std::int16_t> out;
    for (std::uint8_t s : v)
        out.push_back(static_cast<std::int16_t>((s - 128) * 256));
    return out;
}

// Replaces the file with a single key holding `values`, which must already be complete lines in
// .reg syntax, each with its line end.
void writeRegistry(const std::filesystem::path& file, const std::string& values)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n" << values;
}

// Runs one input through each choice of voices and compares the output sample for sample with
// liveBlocks for the settings that choice should lead to.
TEST(HarmonetteFileRun, PlaysExactlyTheLiveBlocks)
{
    ScratchDir dir;
    // The extra 300 samples force a partly filled last block. Reducing to 8 bits first means the
    // file and liveBlocks start from identical values.
    const std::vector<std::uint8_t> input = eightBit(voiceLike(10 * kBlock + 300, 1, 22050));
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, sixteenBit(input)));
    writeRegistry(dir / "stored.reg", "\"1\"=\"150\"\n\"2\"=\"50\"\n\"3\"=\"100\"\n\"4\"=\"200\"\n");
    // The valid 70 after the bad value shows that reading really stops there: voice 3 is expected
    // at 100, not at 70.
    writeRegistry(dir / "cut.reg", "\"1\"=\"130\"\n\"2\"=\"sixty\"\n\"3\"=\"70\"\n");

    struct Case {
        const char* voices;    // nullptr: the stored positions
        // none.reg is not written by this test, so it stands for a registry file that does not
        // exist.
        const char* registry;  // file name in the scratch directory
        // One pair for each voice: whether it sings, then its slider position. With --voices only
        // the listed voices sing; with stored positions all four do.
        VoiceSettings expected;
        // The exact error output of a successful run, empty when nothing is reported. {reg} is a
        // placeholder, since the scratch path is known only at run time.
        const char* message;
    } const cases[] = {
        {"100", "none.reg", {{{true, 100}, {false, 100}, {false, 100}, {false, 100}}}, ""},
        {"150", "none.reg", {{{true, 150}, {false, 100}, {false, 100}, {false, 100}}}, ""},
        {"50,75,120,150", "none.reg", {{{true, 50}, {true, 75}, {true, 120}, {true, 150}}}, ""},
        {"100,61", "none.reg", {{{true, 100}, {true, 61}, {false, 100}, {false, 100}}}, ""},
        // Stored positions, clamped as the slider does; all four voices sing.
        {nullptr, "stored.reg", {{{true, 150}, {true, 50}, {true, 100}, {true, 150}}}, ""},
        // Nothing stored: all four at 100.
        {nullptr, "none.reg", {{{true, 100}, {true, 100}, {true, 100}, {true, 100}}}, ""},
        // The reading stops at a value that is not a number, as in the window.
        {nullptr, "cut.reg", {{{true, 130}, {true, 100}, {true, 100}, {true, 100}}},
            "harmonette: {reg}: 'sixty' is not a valid integer value; the voices after it stay at 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voices ? c.voices : c.registry);
        std::vector<std::string> args{"--input", dir / "in.wav", "--output", dir / "out.wav"};
        if (c.voices)
            args.insert(args.end(), {"--voices", c.voices});
        const testsupport::CommandResult run = harmonetteRun(args, dir / c.registry);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string message = c.message;
        // Puts the real registry path in place of the five characters of {reg}; messages without
        // it stay as they are.
        if (const std::size_t p = message.find("{reg}"); p != std::string::npos)
            message.replace(p, 5, dir / c.registry);
        EXPECT_EQ(run.err, message);
        const Sound out = readSound(dir / "out.wav");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.rate, 22050);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
        const std::vector<std::uint8_t> expected = liveBlocks(input, c.expected);
        EXPECT_TRUE(eightBit(out.samples) == expected);
    }
    // A voice at 100 alone gives the input back, so the comparison above can tell voices apart.
    EXPECT_TRUE(liveBlocks(input, {{{true, 100}, {}, {}, {}}}) == input);
    // The opposite check: position 150 must change the sound, or the comparisons would also pass
    // if voices had no effect.
    EXPECT_FALSE(liveBlocks(input, {{{true, 150}, {}, {}, {}}}) == input);
}

// Checks conversion by measurement, since resampled sound cannot be compared sample by sample:
// rate, format, length and the strongest frequency. Position 50 doubles the pitch, so 440 Hz must
// come out at 880 Hz.
TEST(HarmonetteFileRun, ConvertsOtherRatesAndChannelsTo22050HzMonoOrBack)
{
    ScratchDir dir;
    // A 440 Hz tone on both channels of 44100 Hz 16-bit sound.
    const std::size_t frames = 44100;
    // Exactly one second of sound, which is why the expected frame count of an output below equals
    // its rate.
    const std::vector<std::int16_t> tone = testsupport::sineBlock(440.0, 44100.0, 0, frames, 12000.0);
    // Interleaved, left then right, so each tone sample is stored twice in a row.
    std::vector<std::int16_t> stereo;
    for (std::int16_t s : tone)
        stereo.insert(stereo.end(), {s, s});
    ASSERT_TRUE(writeSound(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, stereo));

    struct Case {
        std::vector<std::string> extra;
        const char* output;
        int rate;
        int format;
        double hz;         // strongest frequency of the result
        double tolerance;  // a shifted voice lands within a bin (21.5 Hz)
    } const cases[] = {
        {{"--voices", "100"}, "same.wav", 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 440.0, 2.0},
        {{"--voices", "50"}, "up.flac", 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 880.0, 21.5},
        {{"--voices", "50", "--keep-rate"}, "up44.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 880.0, 21.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"--input", dir / "in.flac", "--output", dir / c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // No registry path is given; the voices come from --voices in each case.
        const testsupport::CommandResult run = harmonetteRun(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = readSound(dir / c.output);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.format, c.format);
        // As long as the input.
        EXPECT_EQ(out.frames(), static_cast<std::size_t>(c.rate));
        // Measures only the middle half, away from the start and end of the sound. At 22050 frames
        // that is 11025 frames from frame 5512.
        const std::size_t skip = out.frames() / 4;
        EXPECT_NEAR(testsupport::peakFrequency(
                        out.samples.data() + skip, out.frames() / 2, static_cast<double>(c.rate), 200.0, 2000.0),
            c.hz, c.tolerance);
    }

    // At 22050 Hz already, --keep-rate only widens the blocks to 16 bits.
    const std::vector<std::uint8_t> eight = eightBit(voiceLike(5000, 1, 22050));
    // Each sample is a multiple of 256, so the reduction to 8 bits loses nothing and, with one
    // voice at 100, the output can be required to equal the input exactly.
    ASSERT_TRUE(writeSound(dir / "core.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, sixteenBit(eight)));
    const testsupport::CommandResult run =
        harmonetteRun({"--input", dir / "core.wav", "--output", dir / "wide.wav", "--voices", "100", "--keep-rate"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound wide = readSound(dir / "wide.wav");
    EXPECT_EQ(wide.rate, 22050);
    EXPECT_EQ(wide.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_TRUE(wide.samples == sixteenBit(eight));
}

// Each refused run must give its exact status and message and leave the directory as it was.
TEST(HarmonetteFileRun, RefusesBadOptionsAndFiles)
{
    ScratchDir dir;
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, voiceLike(3000, 1, 22050)));
    // Rates whose conversion to 22050 Hz would take unbounded memory or time.
    ASSERT_TRUE(writeSound(dir / "one.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, voiceLike(40, 1, 22050)));
    // 999 and 1000001 lie one step outside the accepted range of 1000 to 1000000 Hz, so they pin
    // both limits.
    ASSERT_TRUE(writeSound(dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 999, 1, voiceLike(40, 1, 22050)));
    ASSERT_TRUE(writeSound(dir / "fast.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000001, 1, voiceLike(40, 1, 22050)));
    // What the directory must hold after each case, in name order. out.wav is absent, so a refused
    // run that leaves an output file behind is caught.
    const std::vector<std::string> inputs{"fast.wav", "in.wav", "one.wav", "slow.wav"};
    const std::string in = dir / "in.wav";
    const std::string out = dir / "out.wav";
    struct Case {
        std::vector<std::string> args;
        // In these cases 2 goes with messages that point to --help, for a malformed or incomplete
        // command line, and 1 with well-formed requests that cannot be met, such as a position out
        // of range or an unreadable file.
        int status;
        std::string message;
    } const cases[] = {
        {{"--input", in, "--output", out, "--voices", "50,200"}, 1,
            "harmonette: --voices: 200 is out of range (50 ... 150)\n"},
        {{"--input", in, "--output", out, "--voices", "49"}, 1,
            "harmonette: --voices: 49 is out of range (50 ... 150)\n"},
        {{"--input", in, "--output", out, "--voices", "50,60,70,80,90"}, 1,
            "harmonette: --voices takes one to four positions, not 5\n"},
        {{"--input", in, "--output", out, "--voices", "50,,60"}, 2,
            "harmonette: --voices takes slider positions such as 50,75,120, not '50,,60' (see harmonette --help)\n"},
        {{"--input", in, "--output", out, "--voices", ""}, 2,
            "harmonette: --voices takes slider positions such as 50,75,120, not '' (see harmonette --help)\n"},
        {{"--voices", "50"}, 2, "harmonette: --voices needs --input and --output (see harmonette --help)\n"},
        {{"--keep-rate"}, 2, "harmonette: --keep-rate needs --input and --output (see harmonette --help)\n"},
        {{"--input", in, "--output", out, "--pitch", "3"}, 2,
            "harmonette: unknown option '--pitch' (see harmonette --help)\n"},
        {{"--input", dir / "gone.wav", "--output", out}, 1,
            "harmonette: cannot read " + (dir / "gone.wav") + ": No such file or directory\n"},
        {{"--input", in, "--output", in}, 1, "harmonette: cannot write " + in + ": it is the input file\n"},
        {{"--input", in, "--output", dir / "out.ogg"}, 1,
            "harmonette: cannot write " + (dir / "out.ogg") + ": unknown format (name it .wav or .flac)\n"},
        {{"--input", dir / "one.wav", "--output", out}, 1,
            "harmonette: cannot sing " + (dir / "one.wav") + ": 1 Hz (harmonette takes 1000 ... 1000000 Hz)\n"},
        {{"--input", dir / "slow.wav", "--output", out}, 1,
            "harmonette: cannot sing " + (dir / "slow.wav") + ": 999 Hz (harmonette takes 1000 ... 1000000 Hz)\n"},
        {{"--input", dir / "fast.wav", "--output", out}, 1,
            "harmonette: cannot sing " + (dir / "fast.wav") + ": 1000001 Hz (harmonette takes 1000 ... 1000000 Hz)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const testsupport::CommandResult run = harmonetteRun(c.args);
        // These checks do not end the loop, so one wrong message does not hide the results of
        // later cases.
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(dir.entries(), inputs);
    }
}

}  // namespace
}  // namespace chorus
