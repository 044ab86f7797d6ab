// The shared sound-file unit: every format read and written round-trips,
// wider samples are rounded to 16 bits, and the output only appears whole.

#include "filemode/SoundFile.h"
#include "filemode/OutputTarget.h"
#include "filemode/SoundReader.h"
#include "filemode/SoundWriter.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace filemode {
namespace {

using testsupport::readSound;
using testsupport::ScratchDir;
using testsupport::voiceLike;
using testsupport::writeSound;

// Exercises the sound-file reader, the writer and the functions that choose an output format,
// using files in scratch directories. Reader tests put a file on disk, read it to the end in
// chunks of 16-bit samples and compare the result; some repeat the read through a pipe that a
// thread fills. Writer tests write, commit and read back, and also look at what the directory
// holds before a commit and after a failure. Readers and writers take a Console, which for piped
// reads also carries the input descriptor.
Console quietConsole()
{
    Console console;
    console.err = stderr;
    return console;
}

// read16 counts frames while the vectors count samples, so both the buffer and the copied range
// are scaled by the channel count: 1000 stereo frames take 2000 elements. The loop stops at the
// first read that returns 0 frames, so a shortfall can be asked for afterwards.
std::vector<std::int16_t> readAll16(SoundReader& reader)
{
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> chunk(1000 * static_cast<std::size_t>(reader.format().channels));
    while (const std::size_t got = reader.read16(chunk.data(), 1000))
        all.insert(
            all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * reader.format().channels));
    return all;
}

// Writes `bytes` into a pipe from a thread of its own; `console.inFd`
// reads it. A reader that stops early gives the thread EPIPE, not SIGPIPE.
class PipeFeeder {
public:
    // Stores the read end in the console before returning, so the reader must be built afterwards
    // from that same console. The bytes are moved into the object because the thread uses them for
    // as long as it runs.
    PipeFeeder(std::string bytes, Console& console) : bytes_(std::move(bytes))
    {
        if (::pipe(fds_) != 0)
            throw std::runtime_error("pipe");
        console.inFd = fds_[0];
        // A pipe holds a limited amount, so writing everything from the test's own thread could
        // block for good with nobody reading yet.
        thread_ = std::thread([this] {
            // A broken-pipe SIGPIPE goes to the thread that wrote, so blocking it here is enough
            // and the rest of the process keeps its signal handling.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            for (std::size_t done = 0; done < bytes_.size();) {
                // A write may take only part of what is offered, so `done` advances by the count
                // returned.
                const ssize_t n = ::write(fds_[1], bytes_.data() + done, bytes_.size() - done);
                // A failed write, such as after the reader closed its end, leaves the loop early.
                // The write end is closed either way, which is what gives a reader its end of
                // input.
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds_[1]);
        });
    }
    // Call once the reader is gone.
    ~PipeFeeder()
    {
        ::close(fds_[0]);
        // The read end has to be closed before this join: a thread blocked on a full pipe then
        // gets an error from its write and ends, where otherwise the join would wait forever.
        thread_.join();
    }
    // The thread holds `this`, so the object must stay at one address. Declaring these also
    // suppresses the implicit moves.
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

private:
    std::string bytes_;
    // Read end first, write end second. The destructor closes the first and the thread closes the
    // second, so each is closed once.
    int fds_[2] = {-1, -1};
    std::thread thread_;
};

// 16-bit samples as an 8-bit file holds them: the low byte dropped.
std::vector<std::int16_t> truncatedTo8(const std::vector<std::int16_t>& v)
{
    std::vector<std::int16_t> out;
    // The shift rounds toward minus infinity: 4660 (0x1234) becomes 18 * 256 = 4608, and -1
    // becomes -256, not 0.
    for (std::int16_t s : v)
        out.push_back(static_cast<std::int16_t>((s >> 8) * 256));
    return out;
}

// Ratio in decibels of the reference's energy to the energy of the difference. Only the overlap of
// the two vectors is compared, so callers check the lengths themselves.
double snrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got)
{
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += (static_cast<double>(got[i]) - ref[i]) * (static_cast<double>(got[i]) - ref[i]);
    }
    // The floor of 1.0 avoids dividing by zero when both inputs are identical.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(SoundReader, ReadsEveryFormatBackAsItsSixteenBitSamples)
{
    struct Case {
        const char* name;
        int format;
        int channels;
        int rate;
        // Selects the comparison. Exact also covers the wider integer and floating formats, since
        // each of them can hold any 16-bit value without loss; EightBit expects the low byte gone;
        // Lossy only asks for more than 15 dB, a noise energy below about 1/32 of the signal's.
        enum { Exact, EightBit, Lossy } fidelity;
    } const cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050, Case::EightBit},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, Case::Exact},
        {"s16-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Case::Exact},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, Case::Exact},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 8000, Case::Exact},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, Case::Exact},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 32000, Case::Exact},
        {"s8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1, 11025, Case::EightBit},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Case::Exact},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 192000, Case::Exact},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, Case::Lossy},
        {"vorbis-mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, Case::Lossy},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> voice = voiceLike(5000, c.channels, c.rate);
        ASSERT_TRUE(writeSound(dir / c.name, c.format, c.rate, c.channels, voice));
        SoundReader reader(dir / c.name, quietConsole());
        EXPECT_EQ(reader.format().rate, c.rate);
        EXPECT_EQ(reader.format().channels, c.channels);
        EXPECT_EQ(reader.format().frames, 5000);
        EXPECT_EQ(reader.format().format, c.format);
        const std::vector<std::int16_t> got = readAll16(reader);
        // Checked before the contents because snrDb would not notice missing samples at the end.
        ASSERT_EQ(got.size(), voice.size());
        if (c.fidelity == Case::Exact)
            EXPECT_TRUE(got == voice);
        else if (c.fidelity == Case::EightBit)
            EXPECT_TRUE(got == truncatedTo8(voice));
        else
            EXPECT_GT(snrDb(voice, got), 15.0);
    }
}

TEST(SoundReader, RoundsWiderSamplesToTheNearestSixteenBitValue)
{
    ScratchDir dir;
    // 24-bit samples in libsndfile's 32-bit form (the sample in the top 24 bits).
    const std::vector<int> wide{
        0, 127 << 8, 128 << 8, -(128 << 8), -(129 << 8), 0x7FFFFF << 8, -0x800000 * 256, (0x1234 << 16) + (0x80 << 8)};
    // One 16-bit step is 256 steps of 24-bit, and halves round up: 128/256 gives 1, -128/256 gives
    // 0, -129/256 gives -1, and 0x123480 gives 0x1235. The largest 24-bit value would round to
    // 32768 and is held at 32767.
    const std::vector<std::int16_t> expected{0, 0, 1, 0, -1, 32767, -32768, 0x1235};
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open((dir / "wide.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_int(f, wide.data(), static_cast<sf_count_t>(wide.size()));
    // Closing completes the file, so it has to happen before the reader opens it.
    sf_close(f);
    SoundReader wideReader(dir / "wide.wav", quietConsole());
    EXPECT_EQ(readAll16(wideReader), expected);

    const std::vector<float> floats{
        0.0f, 0.4f / 32768, 0.6f / 32768, -0.6f / 32768, 1.0f, -1.0f, 1.5f, -2.0f, 1000.5f / 32768};
    // Floats are scaled by 32768, rounded and clamped: 0.6 / 32768 becomes 1, 1000.5 / 32768
    // becomes 1001, and 1.0 and 1.5 both end at 32767.
    const std::vector<std::int16_t> rounded{0, 0, 1, -1, 32767, -32768, 32767, -32768, 1001};
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    f = sf_open((dir / "float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, floats.data(), static_cast<sf_count_t>(floats.size()));
    sf_close(f);
    SoundReader floatReader(dir / "float.wav", quietConsole());
    EXPECT_EQ(readAll16(floatReader), rounded);
}

// `path`'s bytes with the 32-bit little-endian field at `at` set to `value`.
void patchField(const std::string& path, std::size_t at, std::uint32_t value)
{
    // The whole file is read, changed in memory and rewritten. The low byte goes first, so
    // 0x7FFFF000 is stored as 00 F0 FF 7F.
    std::string bytes = testsupport::slurp(path);
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SoundReader, TellsAnInputCutShortFromOneWhoseHeaderGivesNoLength)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(20000, 2, 44100);
    // A stereo 16-bit frame takes 4 bytes, so keeping 44 + 4 * 12345 bytes of a WAV leaves its
    // header and 12345 frames. Three bytes more are not a whole frame, and the count stays 12345.
    // The two patched sizes stand for an unknown length: all 20000 frames are read and no
    // shortfall is reported, though the header's number is far larger.
    struct Case {
        const char* name;
        int format;
        std::size_t keepBytes;   // 0: the whole file
        std::uint32_t dataSize;  // written into a WAV's data chunk; 0: as written
        std::int64_t read;       // frames there
        std::int64_t promised;   // 0: no shortfall
    } const cases[] = {
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0, 20000, 0},
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44 + 4 * 12345, 0, 12345, 20000},
        {"cut-mid-frame.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44 + 4 * 12345 + 3, 0, 12345, 20000},
        {"unknown.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0xFFFFFFFFu, 20000, 0},
        {"sox-unknown.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0x7FFFF000u, 20000, 0},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 54 + 4 * 9000, 0, 9000, 20000},
        {"whole.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0, 0, 20000, 0},
        {"whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 0, 20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSound(dir / c.name, c.format, 44100, 2, voice));
        if (c.keepBytes > 0)
            std::filesystem::resize_file(dir / c.name, c.keepBytes);
        if (c.dataSize != 0) {
            // Confirms the header layout the patch relies on: with the chunk's tag at 36, its size
            // field is at 40. The size of the whole RIFF chunk, at 4, gets the same value.
            ASSERT_EQ(testsupport::slurp(dir / c.name).substr(36, 4), "data");
            patchField(dir / c.name, 40, c.dataSize);
            patchField(dir / c.name, 4, c.dataSize);
        }
        // From the file and, as it comes, from a pipe.
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "piped" : "file");
            Console console = quietConsole();
            // Declared before the reader so that it is destroyed after it, as the feeder's
            // destructor requires.
            std::optional<PipeFeeder> feeder;
            if (piped)
                feeder.emplace(testsupport::slurp(dir / c.name), console);
            // The name "-" makes the reader take its input from console.inFd, which the feeder has
            // set by now.
            SoundReader reader(piped ? "-" : dir / c.name, console);
            EXPECT_FALSE(reader.shortfall().has_value());  // not before the end
            // Halved because the vector holds two samples for each stereo frame.
            EXPECT_EQ(static_cast<std::int64_t>(readAll16(reader).size() / 2), c.read);
            const std::optional<SoundReader::Shortfall> cut = reader.shortfall();
            EXPECT_EQ(cut.has_value(), c.promised != 0);
            if (cut) {
                EXPECT_EQ(cut->read, c.read);
                EXPECT_EQ(cut->promised, c.promised);
            }
        }
    }
}

// Bytes that start like an MPEG frame: libsndfile 1.2.0 read past a buffer
// when it was given them from a pipe (found by fuzzing). From a pipe they are
// read as from a file, with the same outcome.
TEST(SoundReader, ReadsDataThatOnlyLooksLikeMpegFromAPipeAsFromAFile)
{
    ScratchDir dir;
    // The length is given explicitly because the data contains zero bytes, and a string built from
    // the bare literal would end at the first one.
    const std::string bytes(
        "\xff\xff\x04\x01\x52\x49\x46\x46\x34\x01\x00\x6e\x00\x57\x41\x56\x45\x66\x6d\x74\x20\x14\x00\x00"
        "\x00\x11\x00\x01\x00\x40\x1f\x00\x00\xd7\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x96\xc6\x64\x61\x74\x61\x00\x01\x00\x00\x50\x03\x41\x00\x37\x22\x98"
        "\xcc\xbc\x01\x00\x00\x00\xab\x8a\x32\x36\x34\x22\x88\xdb\x8a\x20\x63\x43\x12\x81\xf9\x80\x80\x80"
        "\x80\x8a\x80\x80\x00\x88\x00\x88\x00\x88\x00\x88\x00\x88\x00\x08\x88\x00\x88\x00\x88\x00\x88\x00"
        "\x88\x00\x08\x08\x08\x08\x88\x80\x80\x80\x80\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x96\xc6\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
        164);
    {
        std::ofstream(dir / "odd.bin", std::ios::binary) << bytes;
    }
    // Indexed by `piped`: 0 is the outcome from the file, 1 the one from the pipe.
    std::string outcome[2];
    for (const bool piped : {false, true}) {
        Console console = quietConsole();
        std::optional<PipeFeeder> feeder;
        if (piped)
            feeder.emplace(bytes, console);
        try {
            SoundReader reader(piped ? "-" : dir / "odd.bin", console);
            outcome[piped] = "frames " + std::to_string(readAll16(reader).size());
        } catch (const RunError& e) {
            const std::string what = e.what();
            // Only the text from the first colon on is kept, so the messages may differ before it,
            // where the two runs can name their input differently. A message with no colon would
            // make substr throw and fail the test.
            outcome[piped] = what.substr(what.find(':'));
        }
    }
    EXPECT_EQ(outcome[1], outcome[0]);
}

TEST(SoundWriter, WritesEveryOutputFormatWhole)
{
    struct Case {
        const char* name;
        Container container;
        int subtype;
        int channels;
        int rate;
    } const cases[] = {
        {"u8.wav", Container::Wav, SF_FORMAT_PCM_U8, 1, 22050},
        {"s16.wav", Container::Wav, SF_FORMAT_PCM_16, 2, 44100},
        {"s24.wav", Container::Wav, SF_FORMAT_PCM_24, 1, 48000},
        {"s32.wav", Container::Wav, SF_FORMAT_PCM_32, 2, 96000},
        {"float.wav", Container::Wav, SF_FORMAT_FLOAT, 1, 44100},
        {"double.wav", Container::Wav, SF_FORMAT_DOUBLE, 2, 8000},
        {"s8.flac", Container::Flac, SF_FORMAT_PCM_S8, 2, 22050},
        {"s16.flac", Container::Flac, SF_FORMAT_PCM_16, 1, 44100},
        {"s24.flac", Container::Flac, SF_FORMAT_PCM_24, 2, 44100},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> voice = voiceLike(7000, c.channels, c.rate);
        {
            SoundWriter writer(dir / c.name, c.container, c.subtype, c.rate, c.channels, quietConsole());
            // Two calls of unequal size show that a second write continues where the first
            // stopped. The count is in frames, but the pointer moves by samples, hence the factor
            // of `channels` below.
            writer.write16(voice.data(), 3000);
            writer.write16(voice.data() + 3000 * c.channels, 4000);
            // Nothing shows under the final name before the commit.
            EXPECT_FALSE(std::filesystem::exists(dir / c.name));
            writer.commit();
        }
        const testsupport::Sound back = readSound(dir / c.name);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.rate, c.rate);
        EXPECT_EQ(back.channels, c.channels);
        // The mask drops the container bits, leaving just the sample format to compare.
        EXPECT_EQ(back.format & SF_FORMAT_SUBMASK, c.subtype);
        if (c.subtype == SF_FORMAT_PCM_U8 || c.subtype == SF_FORMAT_PCM_S8) {
            // Rounded to the nearest 8-bit value rather than truncated.
            ASSERT_EQ(back.samples.size(), voice.size());
            // An 8-bit step is 256 in 16-bit terms, so rounding to nearest is off by at most 128,
            // while dropping the low byte can be off by 255. The check after the loop makes sure
            // the result is not simply the truncated one.
            for (std::size_t i = 0; i < voice.size(); ++i)
                ASSERT_LE(std::abs(back.samples[i] - voice[i]), 128) << i;
            EXPECT_FALSE(back.samples == truncatedTo8(voice));
        } else {
            EXPECT_TRUE(back.samples == voice);
        }
    }
    // One entry per case means that no temporary file outlived its commit.
    EXPECT_EQ(dir.entries().size(), std::size(cases));
}

TEST(SoundWriter, KeepsTheModeOfAReplacedFileAndWritesThroughALink)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(100, 1, 44100);
    {
        std::ofstream(dir / "take.wav") << "old";
    }
    ::chmod((dir / "take.wav").c_str(), 0640);
    // The writer is given the link's name, so the new samples must land in take.wav. Renaming a
    // finished file over the link itself would replace the link and leave the old contents in
    // place.
    std::filesystem::create_symlink(dir / "take.wav", dir / "latest.wav");
    SoundWriter writer(dir / "latest.wav", Container::Wav, SF_FORMAT_PCM_16, 44100, 1, quietConsole());
    writer.write16(voice.data(), voice.size());
    writer.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "latest.wav"));
    EXPECT_TRUE(readSound(dir / "take.wav").samples == voice);
    struct stat st { };
    ASSERT_EQ(::stat((dir / "take.wav").c_str(), &st), 0);
    // The mask removes the file-type bits from st_mode, leaving the permission bits and the set-id
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SoundWriter, AFailedOrAbandonedWriteLeavesNothingBehind)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(50000, 2, 44100);
    {
        // Goes out of scope without a commit, so its destructor has to remove whatever it had put
        // in the directory.
        SoundWriter abandoned(dir / "gone.flac", Container::Flac, SF_FORMAT_PCM_16, 44100, 2, quietConsole());
        abandoned.write16(voice.data(), 1000);
    }
    EXPECT_TRUE(dir.entries().empty());

    testsupport::FileSizeLimit limit;
    // The samples need 50000 * 4 = 200000 bytes, far over this limit of 30000, so the write cannot
    // succeed. The error may surface in write16 or only in commit, which is why both are inside
    // the try.
    ASSERT_TRUE(limit.set(30000));
    try {
        SoundWriter full(dir / "full.wav", Container::Wav, SF_FORMAT_PCM_16, 44100, 2, quietConsole());
        full.write16(voice.data(), 50000);
        full.commit();
        ADD_FAILURE() << "a write past the limit went through";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + (dir / "full.wav") + ": File too large");
    }
    // Lifted again so that the limit does not reach tests that run later in the same process.
    ASSERT_TRUE(limit.restore());
    EXPECT_TRUE(dir.entries().empty());
}

TEST(SoundFile, PicksContainerAndSubtypeByNameAndInput)
{
    // The extension is matched without regard to case and taken from the last path component only,
    // so "dir.wav/x" has none, and neither does "wav" without a dot. "-" selects WAV.
    EXPECT_EQ(containerFor("a/b.wav"), Container::Wav);
    EXPECT_EQ(containerFor("B.WAV"), Container::Wav);
    EXPECT_EQ(containerFor("x.Flac"), Container::Flac);
    EXPECT_EQ(containerFor("-"), Container::Wav);
    EXPECT_EQ(containerFor("x.mp3"), std::nullopt);
    EXPECT_EQ(containerFor("dir.wav/x"), std::nullopt);
    EXPECT_EQ(containerFor("wav"), std::nullopt);

    // The input's subtype is kept where the container has it. 8-bit samples switch between
    // unsigned in WAV and signed in FLAC, and the rest fall back to 16 bits: Vorbis into WAV,
    // 32-bit and double into FLAC.
    struct Case {
        Container container;
        int input;
        int subtype;
    } const cases[] = {
        {Container::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_PCM_24},
        {Container::Wav, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8},
        {Container::Wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLOAT},
        {Container::Wav, SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_PCM_16},
        {Container::Flac, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8},
        {Container::Flac, SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_PCM_24},
        {Container::Flac, SF_FORMAT_WAV | SF_FORMAT_PCM_32, SF_FORMAT_PCM_16},
        {Container::Flac, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputSubtype(c.container, c.input), c.subtype) << std::hex << c.input;
}

}  // namespace
}  // namespace filemode
