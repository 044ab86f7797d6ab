// The device semantics both programs rely on, through the test double.
#include "platform/audio/FakeWaveAudio.h"
#include "platform/audio/WaveHeaderRules.h"

#include "tests/platform/WaveEventRecorder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <tuple>
#include <vector>

namespace platform {
namespace {

using test::WaveEventRecorder;
using Call = FakeWaveAudio::Call;

// A data block and its header.
struct Buffer {
    // The header points into this buffer's own vector. Copying a Buffer copies that pointer too,
    // so a copy has to be pointed at its own data before use, as the lost-device test does.
    explicit Buffer(std::uint32_t bytes, char fill = 0) : data(bytes, fill)
    {
        header.data = data.data();
        header.bufferLength = bytes;
    }
    std::vector<char> data;
    WaveHeader header;
};

void deliver()
{
    // Completions are posted to the target and not delivered by the call that causes them. Until
    // this runs, the recorder's entries stay as they were, which the tests use to check that
    // nothing arrives early.
    QCoreApplication::sendPostedEvents();
}

// Kept apart from the gtest fixture so that the failure test can build a new one for each
// combination of call and code.
struct Rig {
    // The default format has one byte per frame, so the tests may record 3 or 5 bytes without
    // splitting a frame.
    void openBoth(const WaveFormat& f = pcmFormat(22050, 8))
    {
        // A failed ASSERT leaves only this helper, and the test goes on after it; the handle would
        // then still be null.
        ASSERT_EQ(audio.inOpen(in, 0, f, &target), kNoError);
        ASSERT_EQ(audio.outOpen(out, 0, f, &target), kNoError);
    }
    // The device keeps pointers to the headers, so the vector must be complete before this and
    // must not grow while buffers are queued.
    void queueRecord(std::vector<Buffer>& bufs)
    {
        for (auto& b : bufs) {
            ASSERT_EQ(audio.inPrepare(in, b.header), kNoError);
            ASSERT_EQ(audio.inAddBuffer(in, b.header), kNoError);
        }
    }
    void queuePlay(std::vector<Buffer>& bufs)
    {
        for (auto& b : bufs) {
            ASSERT_EQ(audio.outPrepare(out, b.header), kNoError);
            ASSERT_EQ(audio.outWrite(out, b.header), kNoError);
        }
    }
    // Gives the headers in order of delivery, so comparing the result with a list checks both
    // which buffers came back and their order.
    std::vector<WaveHeader*> returned(unsigned message) const
    {
        std::vector<WaveHeader*> r;
        for (const auto& e : target.entries)
            if (e.message == message)
                r.push_back(e.header);
        return r;
    }

    FakeWaveAudio audio;
    WaveEventRecorder target;
    HWaveIn in = nullptr;
    HWaveOut out = nullptr;
};

class FakeWaveAudioTest : public ::testing::Test, public Rig { };

TEST_F(FakeWaveAudioTest, EnumeratesTheDevicesItWasGiven)
{
    DeviceCaps caps;
    EXPECT_EQ(audio.inDeviceCount(), 1u);
    ASSERT_EQ(audio.inDeviceCaps(0, caps), kNoError);
    EXPECT_EQ(caps.productName, "Fake Microphone");
    EXPECT_TRUE(caps.formats & WAVE_FORMAT_4M16);

    // The two entries differ in name and formats, so reading index 1 shows that the index selects
    // the entry and that the new list has replaced the default one.
    audio.setInDevices({{"Line In", WAVE_FORMAT_1M08}, {"USB Mic", WAVE_FORMAT_4M16}});
    audio.setOutDevices({});
    EXPECT_EQ(audio.inDeviceCount(), 2u);
    ASSERT_EQ(audio.inDeviceCaps(1, caps), kNoError);
    EXPECT_EQ(caps.productName, "USB Mic");
    EXPECT_EQ(caps.formats, WAVE_FORMAT_4M16);
    // Valid indexes end at the count minus one; with two devices, 2 is the first bad one.
    EXPECT_EQ(audio.inDeviceCaps(2, caps), kBadDeviceId);
    EXPECT_EQ(audio.outDeviceCount(), 0u);
    EXPECT_EQ(audio.outDeviceCaps(0, caps), kBadDeviceId);
    EXPECT_EQ(audio.outQuery(0, pcmFormat(44100, 16)), kBadDeviceId);
    EXPECT_EQ(audio.outOpen(out, 0, pcmFormat(44100, 16), &target), kBadDeviceId);
    // A refused open leaves the caller's handle alone; here it is still null.
    EXPECT_EQ(out, nullptr);
}

// Runs each format through query and open in both directions, since a query that says yes must be
// followed by an open that works, and the same code must come back from both when it says no.
TEST_F(FakeWaveAudioTest, QueryAndOpenAcceptOnlyConsistentPcm)
{
    struct Case {
        const char* what;
        WaveFormat format;
        MmResult expected;
    };
    // Takes the format by value, so each row breaks one field of an otherwise valid format.
    auto tweak = [](WaveFormat f, auto change) {
        change(f);
        return f;
    };
    // Accepted are 8 or 16 bits, one or two channels and a nonzero rate, with derived fields that
    // agree. For 16-bit mono at 44100 the block align is 2 and the byte rate 88200, so the rows
    // with 1 and 44100 are refused.
    const Case cases[] = {
        {"8-bit 22050 mono", pcmFormat(22050, 8), kNoError},
        {"16-bit 44100 mono", pcmFormat(44100, 16), kNoError},
        {"16-bit 48000 stereo", pcmFormat(48000, 16, 2), kNoError},
        {"not PCM", tweak(pcmFormat(44100, 16), [](WaveFormat& f) { f.formatTag = 3; }), kBadFormat},
        {"24-bit", pcmFormat(44100, 24), kBadFormat},
        {"three channels", pcmFormat(44100, 16, 3), kBadFormat},
        {"rate 0", pcmFormat(0, 16), kBadFormat},
        {"block align wrong", tweak(pcmFormat(44100, 16), [](WaveFormat& f) { f.blockAlign = 1; }), kBadFormat},
        {"byte rate wrong", tweak(pcmFormat(44100, 16), [](WaveFormat& f) { f.avgBytesPerSec = 44100; }), kBadFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(audio.inQuery(0, c.format), c.expected);
        EXPECT_EQ(audio.outQuery(0, c.format), c.expected);
        HWaveIn i = nullptr;
        HWaveOut o = nullptr;
        EXPECT_EQ(audio.inOpen(i, 0, c.format, &target), c.expected);
        EXPECT_EQ(audio.outOpen(o, 0, c.format, &target), c.expected);
        EXPECT_EQ(i != nullptr, c.expected == kNoError);
        // Closed before the next row, because a second open of the same device would give
        // kAllocated.
        if (i != nullptr) {
            EXPECT_EQ(audio.inClose(i), kNoError);
        }
        if (o != nullptr) {
            EXPECT_EQ(audio.outClose(o), kNoError);
        }
    }
}

TEST_F(FakeWaveAudioTest, BadInputGivesErrorCodes)
{
    const WaveFormat f = pcmFormat(44100, 16);
    HWaveIn other = nullptr;
    EXPECT_EQ(audio.inOpen(other, 7, f, &target), kBadDeviceId);
    openBoth(f);
    // A device that is open refuses a second open, in each direction separately: both were opened
    // once above without disturbing each other.
    EXPECT_EQ(audio.inOpen(other, 0, f, &target), kAllocated);
    HWaveOut otherOut = nullptr;
    EXPECT_EQ(audio.outOpen(otherOut, 0, f, &target), kAllocated);

    Buffer b(1024), odd(1023);
    WaveHeader empty;
    EXPECT_EQ(audio.inAddBuffer(in, b.header), kUnprepared);
    EXPECT_EQ(audio.outWrite(out, b.header), kUnprepared);
    // A header without data and with length 0 is already refused when it is prepared.
    EXPECT_EQ(audio.inPrepare(in, empty), kInvalidParam);
    ASSERT_EQ(audio.inPrepare(in, b.header), kNoError);
    EXPECT_EQ(audio.outWrite(out, b.header), kUnprepared) << "prepared for the other device";
    // Preparation belongs to one device. The output neither plays nor unprepares a header that the
    // input has prepared, and the two refusals carry different codes.
    EXPECT_EQ(audio.outUnprepare(out, b.header), kInvalidParam);
    // The length is not checked against the frame size here but when the buffer is added: 1023
    // bytes at 2 bytes per frame leave half a frame over.
    ASSERT_EQ(audio.inPrepare(in, odd.header), kNoError);
    EXPECT_EQ(audio.inAddBuffer(in, odd.header), kInvalidParam) << "half a frame";
    ASSERT_EQ(audio.inAddBuffer(in, b.header), kNoError);
    // While a buffer is queued it cannot be added again, unprepared or prepared, and the device
    // cannot close. The reset below returns it and lifts all four refusals.
    EXPECT_EQ(audio.inAddBuffer(in, b.header), kStillPlaying);
    EXPECT_EQ(audio.inUnprepare(in, b.header), kStillPlaying);
    EXPECT_EQ(audio.inPrepare(in, b.header), kStillPlaying);
    EXPECT_EQ(audio.inClose(in), kStillPlaying);
    EXPECT_EQ(audio.inReset(in), kNoError);
    EXPECT_EQ(audio.inUnprepare(in, b.header), kNoError);
    EXPECT_EQ(audio.inUnprepare(in, b.header), kNoError) << "unpreparing twice is harmless";
    // The odd buffer is still prepared at this point. Only queued buffers keep a device from
    // closing.
    EXPECT_EQ(audio.inClose(in), kNoError);
    EXPECT_EQ(audio.outClose(out), kNoError);

    // Every call on a closed device, a null handle or a handle of the other direction.
    const HWaveIn badIns[] = {in, nullptr, reinterpret_cast<HWaveIn>(out)};
    for (HWaveIn h : badIns) {
        // The header is not prepared either, yet the answer is kInvalidHandle: the handle is
        // judged before the buffer.
        EXPECT_EQ(audio.inPrepare(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.inUnprepare(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.inAddBuffer(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.inStart(h), kInvalidHandle);
        EXPECT_EQ(audio.inStop(h), kInvalidHandle);
        EXPECT_EQ(audio.inReset(h), kInvalidHandle);
        EXPECT_EQ(audio.inClose(h), kInvalidHandle);
    }
    const HWaveOut badOuts[] = {out, nullptr, reinterpret_cast<HWaveOut>(in)};
    for (HWaveOut h : badOuts) {
        EXPECT_EQ(audio.outPrepare(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.outUnprepare(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.outWrite(h, b.header), kInvalidHandle);
        EXPECT_EQ(audio.outPause(h), kInvalidHandle);
        EXPECT_EQ(audio.outRestart(h), kInvalidHandle);
        EXPECT_EQ(audio.outReset(h), kInvalidHandle);
        EXPECT_EQ(audio.outClose(h), kInvalidHandle);
    }
    // The device index is free again after close.
    EXPECT_EQ(audio.inOpen(other, 0, f, &target), kNoError);
    // A program that holds on to an old handle therefore gets an error and does not reach the
    // newly opened device.
    EXPECT_NE(other, in) << "handles are never reused";
}

TEST_F(FakeWaveAudioTest, RecordBuffersFillAndReturnInQueueOrderOnlyWhileStarted)
{
    openBoth();
    std::vector<Buffer> bufs;
    for (int i = 0; i < 3; ++i)
        bufs.emplace_back(4);
    // Buffers may be queued before the start; they then wait empty until data comes.
    queueRecord(bufs);
    std::array<char, 10> data{};
    // The values 1 to 10 make each byte recognisable, so the contents show where one buffer ends
    // and the next begins.
    std::iota(data.begin(), data.end(), char{1});

    EXPECT_EQ(audio.record(data.data(), data.size()), 0u) << "not started";
    ASSERT_EQ(audio.inStart(in), kNoError);
    // All 10 bytes find room in the 12 that are queued: 4, 4 and 2. Two buffers are full and
    // complete; the third stays queued with 2 bytes.
    EXPECT_EQ(audio.record(data.data(), data.size()), 10u);
    EXPECT_TRUE(target.entries.empty()) << "completions arrive as posted events";
    deliver();
    ASSERT_EQ(target.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = target.entries[i];
        EXPECT_EQ(e.message, MM_WIM_DATA);
        EXPECT_EQ(e.device, static_cast<void*>(in));
        EXPECT_EQ(e.header, &bufs[i].header);
        EXPECT_EQ(e.bytesRecorded, 4u);
        // A returned buffer is marked done and no longer queued but stays prepared, which is why
        // it can be added again below without another prepare.
        EXPECT_EQ(e.flags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
    EXPECT_EQ(bufs[0].data, (std::vector<char>{1, 2, 3, 4}));
    EXPECT_EQ(bufs[1].data, (std::vector<char>{5, 6, 7, 8}));
    EXPECT_EQ(bufs[2].header.bytesRecorded, 2u) << "third buffer partly filled";
    // The third buffer has 2 bytes free. The return value is what was stored, so the other 8 bytes
    // are dropped, not kept for a later buffer.
    EXPECT_EQ(audio.record(data.data(), data.size()), 2u) << "no room beyond the queued buffers";

    // A test may also hand back a buffer with a length of its choosing.
    ASSERT_EQ(audio.inAddBuffer(in, bufs[0].header), kNoError);
    const char three[] = {9, 9, 9};
    // Delivers the completion of the third buffer first, so that clearing the list leaves only the
    // next one to check.
    deliver();
    target.entries.clear();
    ASSERT_TRUE(audio.completeRecord(three, 3));
    deliver();
    ASSERT_EQ(target.entries.size(), 1u);
    EXPECT_EQ(target.entries[0].bytesRecorded, 3u);
    EXPECT_FALSE(audio.completeRecord(three, 3)) << "nothing queued";
    // Two full buffers, the third one and the short one make four. The fake's own list is not
    // emptied by delivery or by clearing the recorder.
    ASSERT_EQ(audio.completions().size(), 4u);
}

TEST_F(FakeWaveAudioTest, StopReturnsOnlyThePartlyFilledBuffer)
{
    openBoth();
    std::vector<Buffer> bufs;
    for (int i = 0; i < 3; ++i)
        bufs.emplace_back(8);
    queueRecord(bufs);
    ASSERT_EQ(audio.inStart(in), kNoError);
    // The first buffer is at the head of the queue but holds 0 bytes, so it does not count as
    // being filled and stop returns nothing.
    ASSERT_EQ(audio.inStop(in), kNoError);
    deliver();
    EXPECT_TRUE(target.entries.empty()) << "nothing recorded yet: no buffer is being filled";

    ASSERT_EQ(audio.inStart(in), kNoError);
    const char five[5] = {1, 2, 3, 4, 5};
    // 5 of the 8 bytes in the first buffer are now used, which makes it the one that stop hands
    // back.
    audio.record(five, 5);
    ASSERT_EQ(audio.inStop(in), kNoError);
    deliver();
    ASSERT_EQ(target.entries.size(), 1u);
    EXPECT_EQ(target.entries[0].header, &bufs[0].header);
    EXPECT_EQ(target.entries[0].bytesRecorded, 5u);
    EXPECT_EQ(audio.in()->queue.size(), 2u) << "the empty buffers stay queued";
    EXPECT_EQ(audio.record(five, 5), 0u) << "stopped";
    ASSERT_EQ(audio.inStart(in), kNoError);
    EXPECT_EQ(audio.record(five, 5), 5u);
    // After the restart, recording goes on in the second buffer. With 5 of 8 bytes it is not full
    // and stays at the head.
    EXPECT_EQ(audio.in()->queue.front(), &bufs[1].header);
}

TEST_F(FakeWaveAudioTest, ResetReturnsEveryQueuedBufferInQueueOrder)
{
    openBoth();
    std::vector<Buffer> rec, play;
    for (int i = 0; i < 4; ++i) {
        rec.emplace_back(8);
        play.emplace_back(8, static_cast<char>(i));
    }
    queueRecord(rec);
    queuePlay(play);
    ASSERT_EQ(audio.inStart(in), kNoError);
    const char three[3] = {};
    audio.record(three, 3);
    ASSERT_TRUE(audio.completePlay());
    // One of four 8-byte buffers has been played, which leaves 3 x 8 = 24.
    EXPECT_EQ(audio.outWaitingBytes(out), 24u) << "three buffers wait";
    ASSERT_EQ(audio.outPause(out), kNoError);

    // The output is reset before the input, and the index used further down relies on that order.
    ASSERT_EQ(audio.outReset(out), kNoError);
    EXPECT_EQ(audio.outWaitingBytes(out), 0u);
    ASSERT_EQ(audio.inReset(in), kNoError);
    deliver();
    const std::vector<WaveHeader*> wantPlay = {&play[0].header, &play[1].header, &play[2].header, &play[3].header};
    const std::vector<WaveHeader*> wantRec = {&rec[0].header, &rec[1].header, &rec[2].header, &rec[3].header};
    EXPECT_EQ(returned(MM_WOM_DONE), wantPlay);
    EXPECT_EQ(returned(MM_WIM_DATA), wantRec);
    // Entries 0 to 3 are the four play buffers, so entry 4 is the first record buffer, returned
    // with the 3 bytes it had received.
    EXPECT_EQ(target.entries[4].bytesRecorded, 3u) << "the buffer being filled keeps its length";
    for (const auto& e : target.entries)
        EXPECT_FALSE(e.flags & WHDR_INQUEUE);
    EXPECT_EQ(audio.record(three, 3), 0u) << "reset stops recording";
    // After a reset during a pause, output needs a restart before new buffers play.
    EXPECT_FALSE(audio.out()->running) << "reset keeps the pause";
    // Closing works with the headers still prepared, because the reset has emptied the queues.
    EXPECT_EQ(audio.inClose(in), kNoError);
    EXPECT_EQ(audio.outClose(out), kNoError);
}

TEST_F(FakeWaveAudioTest, PauseHoldsOutputUntilRestart)
{
    openBoth();
    std::vector<Buffer> play;
    for (int i = 0; i < 3; ++i)
        play.emplace_back(2, static_cast<char>('a' + i));
    // Paused before anything is written: the buffers are still accepted and queued, but none
    // completes.
    ASSERT_EQ(audio.outPause(out), kNoError);
    queuePlay(play);
    EXPECT_FALSE(audio.completePlay());
    deliver();
    EXPECT_TRUE(target.entries.empty());
    ASSERT_EQ(audio.outRestart(out), kNoError);
    EXPECT_EQ(audio.completeAllPlay(), 3u);
    deliver();
    const std::vector<WaveHeader*> want = {&play[0].header, &play[1].header, &play[2].header};
    EXPECT_EQ(returned(MM_WOM_DONE), want);
    // The played bytes show that the pause neither dropped nor reordered data.
    EXPECT_EQ(audio.out()->played, (std::vector<char>{'a', 'a', 'b', 'b', 'c', 'c'}));
}

TEST_F(FakeWaveAudioTest, LostDevicesReturnTheirBuffersAndRefuseNewOnes)
{
    openBoth();
    // The vectors are filled with copies of a temporary, whose headers still point to the
    // temporary's data. The loop below points each header at its own bytes.
    std::vector<Buffer> rec(2, Buffer(4)), play(2, Buffer(4));
    for (auto* v : {&rec, &play})
        for (auto& b : *v)
            b.header.data = b.data.data();
    queueRecord(rec);
    queuePlay(play);
    // Returns the queued buffers of both devices, although recording was not started and nothing
    // was played.
    audio.loseDevices();
    deliver();
    EXPECT_EQ(returned(MM_WIM_DATA).size(), 2u);
    EXPECT_EQ(returned(MM_WOM_DONE).size(), 2u);
    EXPECT_EQ(audio.inAddBuffer(in, rec[0].header), kNoDriver);
    EXPECT_EQ(audio.outWrite(out, play[0].header), kNoDriver);
    EXPECT_EQ(audio.inStart(in), kNoDriver);
    // Unprepare and close still succeed after the loss, so a program can run its normal shutdown;
    // only new buffers and a start are refused.
    EXPECT_EQ(audio.inUnprepare(in, rec[0].header), kNoError);
    EXPECT_EQ(audio.inClose(in), kNoError);
    EXPECT_EQ(audio.outClose(out), kNoError);
}

// Every call can be made to fail with any code; a refused call changes nothing.
TEST(FakeWaveAudioFailures, EveryCallCanBeRefusedWithEveryCodeAndChangesNothing)
{
    // One row per kind of call. The rig and three headers are passed in, and each row uses the
    // header whose state lets the call succeed once the forced failure is over.
    struct Case {
        Call call;
        std::function<MmResult(Rig&, WaveHeader& rec, WaveHeader& play, WaveHeader& fresh)> invoke;
    };
    const WaveFormat f = pcmFormat(44100, 16);
    const Case cases[] = {
        {Call::InQuery, [&](Rig& r, auto&, auto&, auto&) { return r.audio.inQuery(0, f); }},
        {Call::OutQuery, [&](Rig& r, auto&, auto&, auto&) { return r.audio.outQuery(0, f); }},
        {Call::InOpen,
            [&](Rig& r, auto&, auto&, auto&) {
                // Opens the second device, because the first is already open and would answer
                // kAllocated even without a forced failure.
                HWaveIn h = nullptr;
                return r.audio.inOpen(h, 1, f, &r.target);
            }},
        {Call::OutOpen,
            [&](Rig& r, auto&, auto&, auto&) {
                HWaveOut h = nullptr;
                return r.audio.outOpen(h, 1, f, &r.target);
            }},
        {Call::InPrepare, [](Rig& r, auto&, auto&, auto& fresh) { return r.audio.inPrepare(r.in, fresh); }},
        {Call::OutPrepare, [](Rig& r, auto&, auto&, auto& fresh) { return r.audio.outPrepare(r.out, fresh); }},
        {Call::InUnprepare, [](Rig& r, auto& rec, auto&, auto&) { return r.audio.inUnprepare(r.in, rec); }},
        {Call::InAddBuffer, [](Rig& r, auto& rec, auto&, auto&) { return r.audio.inAddBuffer(r.in, rec); }},
        {Call::InStart, [](Rig& r, auto&, auto&, auto&) { return r.audio.inStart(r.in); }},
        {Call::InStop, [](Rig& r, auto&, auto&, auto&) { return r.audio.inStop(r.in); }},
        {Call::InReset, [](Rig& r, auto&, auto&, auto&) { return r.audio.inReset(r.in); }},
        {Call::InClose, [](Rig& r, auto&, auto&, auto&) { return r.audio.inClose(r.in); }},
        {Call::OutUnprepare, [](Rig& r, auto&, auto& play, auto&) { return r.audio.outUnprepare(r.out, play); }},
        {Call::OutWrite, [](Rig& r, auto&, auto& play, auto&) { return r.audio.outWrite(r.out, play); }},
        {Call::OutPause, [](Rig& r, auto&, auto&, auto&) { return r.audio.outPause(r.out); }},
        {Call::OutRestart, [](Rig& r, auto&, auto&, auto&) { return r.audio.outRestart(r.out); }},
        {Call::OutReset, [](Rig& r, auto&, auto&, auto&) { return r.audio.outReset(r.out); }},
        {Call::OutClose, [](Rig& r, auto&, auto&, auto&) { return r.audio.outClose(r.out); }},
    };
    // A new kind of call without a row here stops the build. The check compares counts only, so a
    // doubled row in place of a missing one would pass.
    static_assert(std::size(cases) == FakeWaveAudio::kCallKinds);
    // The codes include ones a call would not give by itself, such as kStillPlaying from a query;
    // the forced code must come back unchanged.
    const MmResult codes[] = {kError, kBadDeviceId, kAllocated, kInvalidHandle, kNoDriver, kNoMemory, kInvalidParam,
        kBadFormat, kStillPlaying, kUnprepared};
    for (const auto& c : cases) {
        for (MmResult code : codes) {
            SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(c.call) << " code " << code);
            // A new rig for each pair, because the second invocation succeeds and changes the
            // state, for example by closing the device.
            Rig r;
            r.audio.setInDevices({{"a", kAllStandardFormats}, {"b", kAllStandardFormats}});
            r.audio.setOutDevices({{"a", kAllStandardFormats}, {"b", kAllStandardFormats}});
            r.openBoth(f);
            // The first two headers are prepared below, one for each direction, but not queued, so
            // they can be added, written or unprepared. The third stays unprepared for the prepare
            // calls.
            Buffer rec(8), play(8), fresh(8);
            ASSERT_EQ(r.audio.inPrepare(r.in, rec.header), kNoError);
            ASSERT_EQ(r.audio.outPrepare(r.out, play.header), kNoError);
            // Covers header flags and reserved fields, the open and running states, queue lengths
            // and the number of completions. The call counter is left out on purpose, since
            // refused calls are counted too.
            auto snapshot = [&] {
                return std::make_tuple(rec.header.flags, play.header.flags, fresh.header.flags, rec.header.reserved,
                    play.header.reserved, fresh.header.reserved, r.audio.in()->open, r.audio.out()->open,
                    r.audio.in()->running, r.audio.out()->running, r.audio.in()->queue.size(),
                    r.audio.out()->queue.size(), r.audio.completions().size());
            };
            const auto state = snapshot();
            const unsigned before = r.audio.callCount(c.call);
            // Without further arguments the failure applies to the next call of this kind only.
            r.audio.failCall(c.call, code);
            EXPECT_EQ(c.invoke(r, rec.header, play.header, fresh.header), code);
            EXPECT_EQ(snapshot(), state);
            // The same call with the same arguments now works, which shows that the refusal came
            // from the forced failure and not from a badly set up case.
            EXPECT_EQ(c.invoke(r, rec.header, play.header, fresh.header), kNoError) << "the failure ran out";
            EXPECT_EQ(r.audio.callCount(c.call), before + 2);
        }
    }
}

TEST_F(FakeWaveAudioTest, FailuresCanWaitTheirTurnAndLast)
{
    openBoth();
    std::vector<Buffer> bufs;
    for (int i = 0; i < 6; ++i)
        bufs.emplace_back(2);
    for (auto& b : bufs)
        ASSERT_EQ(audio.inPrepare(in, b.header), kNoError);
    // The last two arguments are how many calls to let pass and how many to refuse.
    audio.failCall(Call::InAddBuffer, kNoMemory, 2, 2);  // third and fourth add fail
    std::vector<MmResult> got;
    for (auto& b : bufs)
        got.push_back(audio.inAddBuffer(in, b.header));
    EXPECT_EQ(got, (std::vector<MmResult>{kNoError, kNoError, kNoMemory, kNoMemory, kNoError, kNoError}));
    // A refused add leaves its buffer out of the queue: 6 - 2 = 4.
    EXPECT_EQ(audio.in()->queue.size(), 4u);

    audio.failCall(Call::InStart, kError, 0, FakeWaveAudio::kForever);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(audio.inStart(in), kError);
    audio.clearFailures();
    EXPECT_EQ(audio.inStart(in), kNoError);
    // Five refused starts and one that worked; refusals count as calls.
    EXPECT_EQ(audio.callCount(Call::InStart), 6u);
}

}  // namespace
}  // namespace platform
