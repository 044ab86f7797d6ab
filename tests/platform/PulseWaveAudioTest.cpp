// The real devices on the sound server: enumeration, bad input, the device
// semantics, a duplex loop end to end and a server that dies mid-run.
// Skipped when PULSE_SERVER is unset (scripts/run-tests.sh sets it).
#include "platform/pulse/PulseWaveAudio.h"

#include "tests/platform/SoundRig.h"
#include "tests/platform/WaveEventRecorder.h"

#include "tests/support/NoFreeDescriptors.h"
#include "tests/support/Signals.h"
#include "tests/support/StderrCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

using test::WaveEventRecorder;

#define REQUIRE_SERVER()                                                                                               \
    do {                                                                                                               \
        if (test::sharedServer() == nullptr)                                                                           \
            GTEST_SKIP() << "PULSE_SERVER is not set: no sound server for this test";                                  \
    } while (0)

// Runs the event loop for `ms` milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` or `limitMs`; the limit only guards
// against a hang.
bool runUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        runFor(5);
    return done();
}

unsigned findDevice(WaveAudio& audio, bool input, const std::string& name)
{
    const unsigned n = input ? audio.inDeviceCount() : audio.outDeviceCount();
    for (unsigned i = 0; i < n; ++i) {
        DeviceCaps caps;
        if ((input ? audio.inDeviceCaps(i, caps) : audio.outDeviceCaps(i, caps)) == kNoError &&
            caps.productName == name)
            return i;
    }
    return ~0u;
}

struct Buffer {
    explicit Buffer(std::uint32_t bytes) : data(bytes, 0)
    {
        header.data = data.data();
        header.bufferLength = bytes;
    }
    std::vector<char> data;
    WaveHeader header;
};

std::vector<std::unique_ptr<Buffer>> makeBuffers(unsigned n, std::uint32_t bytes)
{
    std::vector<std::unique_ptr<Buffer>> v;
    for (unsigned i = 0; i < n; ++i)
        v.push_back(std::make_unique<Buffer>(bytes));
    return v;
}

TEST(PulseWaveAudio, ListsSourcesWithoutMonitorsAndSinksDefaultFirst)
{
    REQUIRE_SERVER();
    PulseWaveAudio audio;
    ASSERT_GE(audio.inDeviceCount(), 1u);
    ASSERT_GE(audio.outDeviceCount(), 1u);
    DeviceCaps caps;
    ASSERT_EQ(audio.inDeviceCaps(0, caps), kNoError);
    EXPECT_EQ(caps.productName, "Virtual Microphone");
    EXPECT_TRUE(caps.formats & WAVE_FORMAT_4M16);
    EXPECT_TRUE(caps.formats & WAVE_FORMAT_2M08);
    for (unsigned i = 0; i < audio.inDeviceCount(); ++i) {
        ASSERT_EQ(audio.inDeviceCaps(i, caps), kNoError);
        EXPECT_EQ(caps.productName.find("Monitor"), std::string::npos) << caps.productName;
    }
    ASSERT_EQ(audio.outDeviceCaps(0, caps), kNoError);
    EXPECT_EQ(caps.productName, "Virtual Speaker");
    EXPECT_TRUE(caps.formats & WAVE_FORMAT_4M16);
    EXPECT_NE(findDevice(audio, false, "Virtual Microphone Feed"), ~0u);
    EXPECT_EQ(audio.inDeviceCaps(audio.inDeviceCount(), caps), kBadDeviceId);
    EXPECT_EQ(audio.outDeviceCaps(audio.outDeviceCount(), caps), kBadDeviceId);
}

// Out of descriptors when it is made: the layer answers as for an unreachable
// server, although one is running, and standard error says why.
TEST(PulseWaveAudio, WithoutFreeDescriptorsItReportsNoDriverAndSaysWhy)
{
    REQUIRE_SERVER();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own runtime needs descriptors of its own here.
    GTEST_SKIP() << "not under the address sanitizer";
#endif
    testsupport::StderrCapture err;
    ASSERT_TRUE(err.ok());
    std::unique_ptr<PulseWaveAudio> audio;
    {
        testsupport::NoFreeDescriptors none;
        ASSERT_TRUE(none.active());
        audio = std::make_unique<PulseWaveAudio>();
    }
    const WaveFormat format = pcmFormat(22050, 16);
    EXPECT_EQ(audio->inDeviceCount(), 0u);
    EXPECT_EQ(audio->outDeviceCount(), 0u);
    EXPECT_EQ(audio->inQuery(0, format), kNoDriver);
    EXPECT_EQ(audio->outQuery(0, format), kNoDriver);
    WaveEventRecorder target;
    HWaveIn in = nullptr;
    HWaveOut out = nullptr;
    EXPECT_EQ(audio->inOpen(in, 0, format, &target), kNoDriver);
    EXPECT_EQ(audio->outOpen(out, 0, format, &target), kNoDriver);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    audio.reset();
    EXPECT_EQ(err.text(),
        std::string("ve.audio: cannot create the audio thread's wake-up descriptor: ") + std::strerror(EMFILE) + "\n");
}

TEST(PulseWaveAudio, BadInputGivesErrorCodes)
{
    REQUIRE_SERVER();
    PulseWaveAudio audio;
    WaveEventRecorder target;
    const WaveFormat f = pcmFormat(44100, 16);
    WaveFormat bad = f;
    bad.blockAlign = 3;
    const unsigned nIn = audio.inDeviceCount();
    EXPECT_EQ(audio.inQuery(nIn, f), kBadDeviceId);
    EXPECT_EQ(audio.outQuery(0, bad), kBadFormat);
    EXPECT_EQ(audio.inQuery(0, pcmFormat(22050, 8)), kNoError);
    HWaveIn in = nullptr, in2 = nullptr;
    HWaveOut out = nullptr, out2 = nullptr;
    EXPECT_EQ(audio.inOpen(in, nIn, f, &target), kBadDeviceId);
    EXPECT_EQ(audio.outOpen(out, 0, bad, &target), kBadFormat);
    ASSERT_EQ(audio.inOpen(in, 0, f, &target), kNoError);
    ASSERT_EQ(audio.outOpen(out, 0, f, &target), kNoError);
    EXPECT_EQ(audio.inOpen(in2, 0, f, &target), kAllocated);
    EXPECT_EQ(audio.outOpen(out2, 0, f, &target), kAllocated);

    Buffer b(1024), odd(1023);
    EXPECT_EQ(audio.inAddBuffer(in, b.header), kUnprepared);
    EXPECT_EQ(audio.outWrite(out, b.header), kUnprepared);
    ASSERT_EQ(audio.inPrepare(in, b.header), kNoError);
    EXPECT_EQ(audio.outWrite(out, b.header), kUnprepared) << "prepared for the input";
    ASSERT_EQ(audio.inPrepare(in, odd.header), kNoError);
    EXPECT_EQ(audio.inAddBuffer(in, odd.header), kInvalidParam);
    ASSERT_EQ(audio.inAddBuffer(in, b.header), kNoError);
    EXPECT_EQ(audio.inAddBuffer(in, b.header), kStillPlaying);
    EXPECT_EQ(audio.inUnprepare(in, b.header), kStillPlaying);
    EXPECT_EQ(audio.inClose(in), kStillPlaying);
    EXPECT_EQ(audio.inReset(in), kNoError);
    EXPECT_EQ(audio.inClose(in), kNoError);
    EXPECT_EQ(audio.outClose(out), kNoError);
    for (HWaveIn h : {in, static_cast<HWaveIn>(nullptr), reinterpret_cast<HWaveIn>(out)}) {
        EXPECT_EQ(audio.inPrepare(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.inAddBuffer(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.inStart(h), kInvalidHandle);
        EXPECT_EQ(audio.inStop(h), kInvalidHandle);
        EXPECT_EQ(audio.inReset(h), kInvalidHandle);
        EXPECT_EQ(audio.inClose(h), kInvalidHandle);
    }
    for (HWaveOut h : {out, static_cast<HWaveOut>(nullptr), reinterpret_cast<HWaveOut>(in)}) {
        EXPECT_EQ(audio.outWrite(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.outPause(h), kInvalidHandle);
        EXPECT_EQ(audio.outRestart(h), kInvalidHandle);
        EXPECT_EQ(audio.outReset(h), kInvalidHandle);
        EXPECT_EQ(audio.outClose(h), kInvalidHandle);
    }
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(target.entries.size(), 1u) << "the reset buffer came back";
    EXPECT_EQ(target.entries[0].header, &b.header);
}

TEST(PulseWaveAudio, RecordBuffersComeBackFilledInOrderAndStopReturnsThePartialOne)
{
    REQUIRE_SERVER();
    PulseWaveAudio audio;
    WaveEventRecorder target;
    HWaveIn in = nullptr;
    ASSERT_EQ(audio.inOpen(in, 0, pcmFormat(44100, 16), &target), kNoError);
    // Large buffers so that the stop lands inside one.
    auto bufs = makeBuffers(4, 44100);
    for (auto& b : bufs) {
        ASSERT_EQ(audio.inPrepare(in, b->header), kNoError);
        ASSERT_EQ(audio.inAddBuffer(in, b->header), kNoError);
    }
    runFor(100);
    EXPECT_TRUE(target.entries.empty()) << "nothing is recorded before start";
    ASSERT_EQ(audio.inStart(in), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.entries.size() == 1; }));
    runFor(100);
    ASSERT_EQ(audio.inStop(in), kNoError);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(target.entries.size(), 2u);
    EXPECT_EQ(target.entries[0].header, &bufs[0]->header);
    EXPECT_EQ(target.entries[0].bytesRecorded, 44100u);
    EXPECT_EQ(target.entries[1].header, &bufs[1]->header);
    EXPECT_GT(target.entries[1].bytesRecorded, 0u);
    EXPECT_LT(target.entries[1].bytesRecorded, 44100u);
    EXPECT_EQ(target.entries[1].bytesRecorded % 2, 0u) << "whole frames";
    runFor(100);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(target.entries.size(), 2u) << "stopped: the empty buffers stay queued";

    ASSERT_EQ(audio.inReset(in), kNoError);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(target.entries.size(), 4u);
    EXPECT_EQ(target.entries[2].header, &bufs[2]->header);
    EXPECT_EQ(target.entries[3].header, &bufs[3]->header);
    for (const auto& e : target.entries) {
        EXPECT_EQ(e.message, MM_WIM_DATA);
        EXPECT_EQ(e.device, static_cast<void*>(in));
        EXPECT_EQ(e.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    EXPECT_EQ(audio.inClose(in), kNoError);
}

TEST(PulseWaveAudio, PauseHoldsOutputAndResetReturnsEverythingInOrder)
{
    REQUIRE_SERVER();
    PulseWaveAudio audio;
    WaveEventRecorder target;
    HWaveOut out = nullptr;
    ASSERT_EQ(audio.outOpen(out, 0, pcmFormat(22050, 8), &target), kNoError);
    auto bufs = makeBuffers(6, 1024);
    for (auto& b : bufs) {
        std::memset(b->data.data(), 128, b->data.size());
        ASSERT_EQ(audio.outPrepare(out, b->header), kNoError);
    }
    ASSERT_EQ(audio.outPause(out), kNoError);
    for (auto& b : bufs)
        ASSERT_EQ(audio.outWrite(out, b->header), kNoError);
    runFor(300);
    EXPECT_TRUE(target.entries.empty()) << "paused: nothing plays";
    ASSERT_EQ(audio.outRestart(out), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.entries.size() >= 2; }));
    ASSERT_EQ(audio.outReset(out), kNoError);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(target.entries.size(), bufs.size());
    for (std::size_t i = 0; i < bufs.size(); ++i) {
        EXPECT_EQ(target.entries[i].header, &bufs[i]->header) << i;
        EXPECT_EQ(target.entries[i].message, MM_WOM_DONE);
    }
    EXPECT_EQ(audio.outClose(out), kNoError);
}

// What waits at an output is what was written less what the server took in:
// all of it while paused (but what the server takes ahead to fill its own
// buffer), less at least every buffer that came back, nothing after a reset.
// Counted in the buffers' bytes, also for 8-bit sound that goes to the server
// as 16-bit. Once all came back it ran dry, which the next call tells once.
TEST(PulseWaveAudio, WaitingBytesAreWhatTheServerHasNotTakenIn)
{
    REQUIRE_SERVER();
    for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}}) {
        SCOPED_TRACE(bits);
        PulseWaveAudio audio;
        WaveEventRecorder target;
        HWaveOut out = nullptr;
        const WaveFormat format = pcmFormat(22050, bits);
        ASSERT_EQ(audio.outOpen(out, 0, format, &target), kNoError);
        EXPECT_EQ(audio.outWaitingBytes(out), 0u);
        constexpr std::uint32_t kBytes = 2048;
        auto bufs = makeBuffers(6, kBytes);
        for (auto& b : bufs) {
            std::memset(b->data.data(), bits == 8 ? 128 : 0, b->data.size());
            ASSERT_EQ(audio.outPrepare(out, b->header), kNoError);
        }
        ASSERT_EQ(audio.outPause(out), kNoError);
        for (auto& b : bufs)
            ASSERT_EQ(audio.outWrite(out, b->header), kNoError);
        runFor(200);
        const std::uint32_t all = 6 * kBytes;
        const std::uint32_t paused = audio.outWaitingBytes(out);
        EXPECT_LE(paused, all);
        EXPECT_GT(paused, all - kBytes) << "taken ahead: more than the server's own buffer";
        ASSERT_EQ(audio.outRestart(out), kNoError);
        ASSERT_TRUE(runUntil([&] { return target.entries.size() >= 2; }));
        EXPECT_LE(audio.outWaitingBytes(out), all - 2 * kBytes);
        ASSERT_TRUE(runUntil([&] { return target.entries.size() == bufs.size(); }));

        for (auto& b : bufs)
            ASSERT_EQ(audio.outWrite(out, b->header), kNoError);
        EXPECT_EQ(audio.outWaitingBytes(out), 0u) << "ran dry since the last call";
        EXPECT_GT(audio.outWaitingBytes(out), 0u);
        ASSERT_EQ(audio.outReset(out), kNoError);
        EXPECT_EQ(audio.outWaitingBytes(out), 0u);
        QCoreApplication::sendPostedEvents();
        for (auto& b : bufs)
            ASSERT_EQ(audio.outUnprepare(out, b->header), kNoError);
        EXPECT_EQ(audio.outClose(out), kNoError);
        EXPECT_EQ(audio.outWaitingBytes(out), 0u) << "a closed handle";
    }
}

// A stream's first data waits behind the start margin, after opening and
// again after a reset. Only lower bounds are checked: load can only delay.
TEST(PulseWaveAudio, FirstDataAfterOpenOrResetWaitsBehindTheStartMargin)
{
    REQUIRE_SERVER();
    PulseWaveAudio::Options options;
    options.startMarginMs = 400;
    PulseWaveAudio audio(options);
    WaveEventRecorder target;
    HWaveOut out = nullptr;
    ASSERT_EQ(audio.outOpen(out, 0, pcmFormat(44100, 16), &target), kNoError);
    Buffer block(1024);
    ASSERT_EQ(audio.outPrepare(out, block.header), kNoError);
    for (const char* when : {"after opening", "after a reset"}) {
        target.entries.clear();
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        ASSERT_EQ(audio.outWrite(out, block.header), kNoError);
        ASSERT_TRUE(runUntil([&] { return !target.entries.empty(); })) << when;
        EXPECT_GE(sinceWrite.elapsed(), 350) << when << ": the block played before the margin";
        ASSERT_EQ(audio.outReset(out), kNoError);
    }
    EXPECT_EQ(audio.outUnprepare(out, block.header), kNoError);
    EXPECT_EQ(audio.outClose(out), kNoError);
}

// A duplex copy like both programs run: every filled record buffer is copied
// into a play buffer, written, and queued again.
class Duplex {
public:
    Duplex(WaveAudio& audio, const WaveFormat& format, std::uint32_t blockBytes, unsigned recordBuffers)
        : audio_(audio), format_(format), record_(makeBuffers(recordBuffers, blockBytes)),
          play_(makeBuffers(16, blockBytes)), free_(16, true)
    {
        target_.onEvent = [this](const WaveEventRecorder::Entry& e) { handle(e); };
    }

    void open(unsigned inId, unsigned outId)
    {
        ASSERT_EQ(audio_.outOpen(out_, outId, format_, &target_), kNoError);
        ASSERT_EQ(audio_.inOpen(in_, inId, format_, &target_), kNoError);
        for (auto& b : play_)
            ASSERT_EQ(audio_.outPrepare(out_, b->header), kNoError);
        for (auto& b : record_) {
            ASSERT_EQ(audio_.inPrepare(in_, b->header), kNoError);
            ASSERT_EQ(audio_.inAddBuffer(in_, b->header), kNoError);
            ++recordQueued;
        }
        ASSERT_EQ(audio_.inStart(in_), kNoError);
    }

    // Two-stage close: reset both, wait for every buffer, close both.
    void close()
    {
        stopping_ = true;
        EXPECT_EQ(audio_.outReset(out_), kNoError);
        EXPECT_EQ(audio_.inReset(in_), kNoError);
        ASSERT_TRUE(runUntil([&] { return recordQueued == 0 && playQueued == 0; }))
            << recordQueued << " record and " << playQueued << " play buffers missing";
        for (auto& b : record_)
            EXPECT_EQ(audio_.inUnprepare(in_, b->header), kNoError);
        for (auto& b : play_)
            EXPECT_EQ(audio_.outUnprepare(out_, b->header), kNoError);
        EXPECT_EQ(audio_.inClose(in_), kNoError);
        EXPECT_EQ(audio_.outClose(out_), kNoError);
    }

    // Writes one block of silence; false when no play buffer is free or the write fails.
    bool playSilence()
    {
        for (std::size_t i = 0; i < play_.size(); ++i) {
            if (!free_[i])
                continue;
            std::memset(play_[i]->data.data(), format_.bitsPerSample == 8 ? 128 : 0, play_[i]->data.size());
            if (audio_.outWrite(out_, play_[i]->header) != kNoError)
                return false;
            free_[i] = false;
            ++playQueued;
            return true;
        }
        return false;
    }

    int recordQueued = 0;
    int playQueued = 0;
    unsigned blocks = 0;
    unsigned dropped = 0;
    unsigned refused = 0;
    MmResult lastRefusal = kNoError;

private:
    void handle(const WaveEventRecorder::Entry& e)
    {
        if (e.message == MM_WOM_DONE) {
            --playQueued;
            for (std::size_t i = 0; i < play_.size(); ++i)
                if (&play_[i]->header == e.header)
                    free_[i] = true;
            return;
        }
        --recordQueued;
        if (stopping_)
            return;
        ++blocks;
        std::size_t i = 0;
        while (i < free_.size() && !free_[i])
            ++i;
        if (i == free_.size()) {
            ++dropped;
        } else {
            std::memcpy(play_[i]->data.data(), e.header->data, e.header->bufferLength);
            if (const MmResult r = audio_.outWrite(out_, play_[i]->header); r == kNoError) {
                free_[i] = false;
                ++playQueued;
            } else {
                ++refused;
                lastRefusal = r;
            }
        }
        if (const MmResult r = audio_.inAddBuffer(in_, *e.header); r == kNoError) {
            ++recordQueued;
        } else {
            ++refused;
            lastRefusal = r;
        }
    }

    WaveAudio& audio_;
    WaveFormat format_;
    WaveEventRecorder target_;
    HWaveIn in_ = nullptr;
    HWaveOut out_ = nullptr;
    std::vector<std::unique_ptr<Buffer>> record_;
    std::vector<std::unique_ptr<Buffer>> play_;
    std::vector<bool> free_;
    bool stopping_ = false;
};

// A 440 Hz tone into the virtual microphone, through the duplex loop, out of
// the virtual speaker. The rig sink carries the microphone signal on its left
// channel and the speaker on its right, on one clock.
TEST(PulseWaveAudio, DuplexLoopCarriesAToneFromMicrophoneToSpeaker)
{
    REQUIRE_SERVER();
    struct Case {
        const char* what;
        WaveFormat format;
        std::uint32_t blockBytes;
        unsigned recordBuffers;
        double stepLimit;  // largest sample-to-sample change allowed at the speaker
    };
    const Case cases[] = {
        {"16-bit 44100 Hz, 512-frame buffers", pcmFormat(44100, 16), 1024, 10, 0.05},
        {"8-bit 22050 Hz, 1024-frame buffers", pcmFormat(22050, 8), 1024, 4, 0.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PulseWaveAudio audio;
        const unsigned mic = findDevice(audio, true, "Virtual Microphone");
        const unsigned speaker = findDevice(audio, false, "Virtual Speaker");
        ASSERT_NE(mic, ~0u);
        ASSERT_NE(speaker, ~0u);
        const double amplitude = 0.5;
        const double rate = 44100;
        test::Capture capture(test::sharedServer(), "ve_rig.monitor", 2, static_cast<std::size_t>(2.6 * rate));
        runFor(200);
        Duplex loop(audio, c.format, c.blockBytes, c.recordBuffers);
        ASSERT_NO_FATAL_FAILURE(loop.open(mic, speaker));
        {
            test::Feed feed(test::sharedServer(), "ve_micfeed", test::toneBurst(440, amplitude, 0.3, 1.5, 0.2));
            runUntil([] { return false; }, 2300);
            EXPECT_FALSE(feed.failed());
        }
        ASSERT_NO_FATAL_FAILURE(loop.close());
        const auto& rig = capture.samples();
        ASSERT_FALSE(capture.failed());
        const auto micSide = test::channel(rig, 2, 0);
        const auto speakerSide = test::channel(rig, 2, 1);

        const double threshold = 0.05 * amplitude;
        const std::size_t micOnset = test::onset(micSide, threshold);
        const std::size_t speakerOnset = test::onset(speakerSide, threshold);
        ASSERT_NE(micOnset, std::string::npos) << "the tone never reached the microphone";
        ASSERT_NE(speakerOnset, std::string::npos) << "nothing came out of the speaker";
        ASSERT_GT(speakerOnset, micOnset);
        const double latencyMs = static_cast<double>(speakerOnset - micOnset) * 1000.0 / rate;
        std::printf("[ latency  ] %s: round trip %.1f ms, %u blocks, %u dropped\n", c.what, latencyMs, loop.blocks,
            loop.dropped);
        ::testing::Test::RecordProperty(
            c.format.bitsPerSample == 8 ? "latency_ms_8bit" : "latency_ms_16bit", std::to_string(latencyMs));
        EXPECT_EQ(loop.refused, 0u);

        // The speaker plays the tone at 440 Hz, at about the level it went in,
        // measured on the longest stretch that a dropout (reported below, not
        // asserted) does not cut: a gap shifts the phase and with it the peak.
        const std::size_t from = speakerOnset + static_cast<std::size_t>(0.2 * rate);
        const std::size_t to = std::min(speakerSide.size(), from + 16384);
        ASSERT_LT(from, to);
        std::size_t runFrom = from;
        std::size_t bestFrom = from;
        std::size_t bestLength = 0;
        for (std::size_t i = from + 1; i <= to; ++i) {
            if (i == to || std::abs(speakerSide[i] - speakerSide[i - 1]) >= c.stepLimit) {
                if (i - runFrom > bestLength) {
                    bestFrom = runFrom;
                    bestLength = i - runFrom;
                }
                runFrom = i;
            }
        }
        ASSERT_GE(bestLength, 4096u) << "no 93 ms of the tone came out whole";
        const std::vector<double> steady(speakerSide.begin() + static_cast<std::ptrdiff_t>(bestFrom),
            speakerSide.begin() + static_cast<std::ptrdiff_t>(bestFrom + bestLength));
        EXPECT_NEAR(testsupport::peakFrequency(steady, rate, 300.0, 600.0), 440.0, 3.0);
        double sumSquares = 0;
        for (double v : steady)
            sumSquares += v * v;
        EXPECT_NEAR(std::sqrt(sumSquares / static_cast<double>(steady.size())), amplitude / std::sqrt(2.0), 0.05);

        // No click where the play stream started (before the tone) or where the
        // first played block follows the silence.
        double before = 0;
        for (std::size_t i = 0; i < speakerOnset; ++i)
            before = std::max(before, std::abs(speakerSide[i]));
        EXPECT_LT(before, threshold);
        const std::size_t startFrom = speakerOnset - std::min<std::size_t>(speakerOnset, 441);
        double step = 0;
        for (std::size_t i = startFrom + 1; i < speakerOnset + 1323; ++i)
            step = std::max(step, std::abs(speakerSide[i] - speakerSide[i - 1]));
        // A hiccup of the feeding client under load shows on the microphone side
        // too; only a jump that the microphone did not carry is ours.
        const std::size_t micFrom = micOnset - std::min<std::size_t>(micOnset, 441);
        double micStep = 0;
        for (std::size_t i = micFrom + 1; i < micOnset + 1323 && i < micSide.size(); ++i)
            micStep = std::max(micStep, std::abs(micSide[i] - micSide[i - 1]));
        EXPECT_LT(step, std::max(c.stepLimit, micStep + 0.02)) << "microphone side's largest step " << micStep;

        // Dropouts depend on how busy the machine is: reported, not asserted.
        // Each one shows as a jump in the waveform.
        unsigned glitches = 0;
        std::size_t lastJump = 0;
        for (std::size_t i = speakerOnset + 1; i < speakerSide.size(); ++i) {
            if (std::abs(speakerSide[i] - speakerSide[i - 1]) >= c.stepLimit) {
                glitches += i - lastJump > 50 ? 1 : 0;
                lastJump = i;
            }
        }
        std::printf("[ latency  ] %s: %u dropouts\n", c.what, glitches);
    }
}

// Tests that stop, suspend or unplug devices get a server of their own.
class PulseWaveAudioOwnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_SERVER();
        server_ = std::make_unique<test::PrivateServer>();
        ASSERT_TRUE(server_->ok()) << "could not start a private sound server";
        PulseWaveAudio::Options options;
        options.server = server_->server();
        audio_ = std::make_unique<PulseWaveAudio>(options);
    }

    // Opens `loop` on the default devices and runs it until it plays.
    static void startLoop(Duplex& loop, unsigned blocks)
    {
        ASSERT_NO_FATAL_FAILURE(loop.open(0, 0));
        ASSERT_TRUE(runUntil([&] { return loop.playQueued > 0 && loop.blocks > blocks; }));
    }

    std::unique_ptr<test::PrivateServer> server_;
    std::unique_ptr<PulseWaveAudio> audio_;
};

// The server dies mid-run: every queued buffer still comes back, new buffers
// are refused, and the two-stage close finishes.
TEST_F(PulseWaveAudioOwnServer, KilledServerReturnsEveryBufferAndCloseCompletes)
{
    PulseWaveAudio& audio = *audio_;
    Duplex loop(audio, pcmFormat(44100, 16), 1024, 10);
    ASSERT_NO_FATAL_FAILURE(startLoop(loop, 20));

    ASSERT_TRUE(server_->kill());
    EXPECT_TRUE(runUntil([&] { return loop.recordQueued == 0 && loop.playQueued == 0; }))
        << loop.recordQueued << " record and " << loop.playQueued << " play buffers never came back";
    EXPECT_EQ(loop.lastRefusal, kNoDriver) << "buffers are refused once the server is gone";
    ASSERT_NO_FATAL_FAILURE(loop.close());

    WaveEventRecorder target;
    HWaveIn in = nullptr;
    EXPECT_EQ(audio.inOpen(in, 0, pcmFormat(44100, 16), &target), kNoDriver);
    EXPECT_EQ(audio.inDeviceCount(), 0u);
    EXPECT_EQ(audio.inQuery(0, pcmFormat(44100, 16)), kNoDriver);
}

// A finished play buffer may wait for the next recorded block to wake the
// window's thread; when the microphone falls silent it must not wait for good.
TEST_F(PulseWaveAudioOwnServer, PlayBuffersComeBackWhileTheMicrophoneIsSilent)
{
    Duplex loop(*audio_, pcmFormat(44100, 16), 1024, 10);
    ASSERT_NO_FATAL_FAILURE(startLoop(loop, 20));

    ASSERT_TRUE(server_->silenceMicrophone(true));
    EXPECT_TRUE(runUntil([&] { return loop.playQueued == 0; }))
        << loop.playQueued << " play buffers never came back while the microphone was silent";
    EXPECT_EQ(loop.recordQueued, 10) << "the recording waits with all its buffers";
    // A lone buffer has no partner to wake with.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(loop.playSilence());
        EXPECT_TRUE(runUntil([&] { return loop.playQueued == 0; })) << "lone play buffer " << i << " never came back";
    }

    ASSERT_TRUE(server_->silenceMicrophone(false));
    const unsigned blocks = loop.blocks;
    EXPECT_TRUE(runUntil([&] { return loop.blocks > blocks + 5 && loop.playQueued > 0; })) << "the loop goes on";
    ASSERT_NO_FATAL_FAILURE(loop.close());
}

// Devices unplugged while running: each stream returns its buffers and
// refuses new ones; the other keeps running; both close.
TEST_F(PulseWaveAudioOwnServer, RemovedDevicesReturnTheirBuffers)
{
    Duplex loop(*audio_, pcmFormat(22050, 8), 1024, 4);
    ASSERT_NO_FATAL_FAILURE(startLoop(loop, 5));

    ASSERT_TRUE(server_->unloadDevice("ve_speaker"));
    EXPECT_TRUE(runUntil([&] { return loop.playQueued == 0 && loop.refused > 0; }));
    EXPECT_EQ(loop.lastRefusal, kNoDriver);
    const unsigned blocks = loop.blocks;
    EXPECT_TRUE(runUntil([&] { return loop.blocks > blocks + 3; })) << "recording goes on";
    EXPECT_EQ(loop.recordQueued, 4);

    ASSERT_TRUE(server_->unloadDevice("ve_mic"));
    EXPECT_TRUE(runUntil([&] { return loop.recordQueued == 0; }));
    ASSERT_NO_FATAL_FAILURE(loop.close());
}

}  // namespace
}  // namespace platform
