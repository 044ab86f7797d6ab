// The shared live loop through a minimal policy that plays each recorded
// block back: when each close rule lets the window go, the drain that asks the
// window once, and the routing of the devices' completions.
#include "live/CompletionRouter.h"
#include "live/LiveLoop.h"
#include "platform/audio/FakeWaveAudio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Call = platform::FakeWaveAudio::Call;
using live::CloseRule;

// Each record and play buffer holds this many bytes, and sing() records blocks of the same size,
// so one sung block fills one record buffer.
constexpr std::uint32_t kBytes = 64;
constexpr int kBuffers = 2;

// Stands in for the window: it takes the devices' events and counts what the loop asks of it. It
// acts on none of these requests, so a test must make the second closeQuery() call itself after
// postClose().
class Host final : public QObject, public live::LoopHost {
public:
    // Set by Rig once the loop exists, because the loop's constructor needs the host first.
    // event() uses it unchecked, so it must be set before any event arrives.
    live::LiveLoop* loop = nullptr;
    int closeRequests = 0;
    int lost = 0;
    int reopens = 0;
    int back = 0;

    QObject* notificationTarget() override { return this; }
    QWidget* boxOwner() override { return nullptr; }
    void postClose() override { ++closeRequests; }
    void devicesLost() override { ++lost; }
    void beforeReopen() override { ++reopens; }
    void devicesBack() override { ++back; }

protected:
    bool event(QEvent* e) override
    {
        // Completions go to the loop and stop here. Everything else must still reach QObject,
        // which handles its own events there.
        if (live::routeCompletion(e, *loop))
            return true;
        return QObject::event(e);
    }
};

// Two record buffers; each filled one is copied into its own play buffer,
// written and requeued. What it does not decide, the shared loop does.
class EchoLoop final : public live::LiveLoop {
public:
    EchoLoop(platform::WaveAudio& audio, Host& host, CloseRule rule) : LiveLoop(audio, host, kBytes, rule), host_(host)
    { }
    // A test may end with devices still open, and the headers and their data are members of this
    // class, gone before the base destructor runs. So each device is reset to give its buffers
    // back, then the headers are unprepared, then the device is closed. These clean-ups do not
    // pass through releaseInput() or releaseOutput() and leave their counters alone.
    ~EchoLoop() override
    {
        if (outputOpen()) {
            audio().outReset(outputDevice());
            for (auto& h : play_)
                audio().outUnprepare(outputDevice(), h);
            audio().outClose(outputDevice());
        }
        if (inputOpen()) {
            audio().inReset(inputDevice());
            for (auto& h : record_)
                audio().inUnprepare(inputDevice(), h);
            audio().inClose(inputDevice());
        }
        clearDevices();
    }

    // Opens the output, then the input, and queues the record buffers. It serves the first opening
    // and, through reopen(), every later one. A refused record buffer does not change the result:
    // kOpened says only that both devices opened.
    int openDuplex() override
    {
        const platform::WaveFormat format = platform::pcmFormat(8000, 8, 1);
        platform::HWaveOut output = nullptr;
        if (audio().outOpen(output, 0, format, host_.notificationTarget()) != platform::kNoError)
            return live::kOutputFailed;
        // Handed over before the input is tried, so that an output left open by a refused input is
        // known to the loop and is found by the destructor through outputOpen().
        setOutput(output);
        platform::HWaveIn input = nullptr;
        if (audio().inOpen(input, 0, format, host_.notificationTarget()) != platform::kNoError)
            return live::kInputFailed;
        setInput(input);
        // The headers are filled in anew at each opening, since reopen() comes through here with
        // headers that served the lost devices.
        for (std::size_t i = 0; i < record_.size(); ++i) {
            record_[i].data = recordData_[i].data();
            record_[i].bufferLength = kBytes;
            play_[i].data = playData_[i].data();
            play_[i].bufferLength = kBytes;
            audio().inPrepare(input, record_[i]);
            // Only accepted buffers are counted, because a refused one never comes back and a
            // drain would wait for it forever.
            if (audio().inAddBuffer(input, record_[i]) == platform::kNoError)
                countRecordQueued();
        }
        audio().inStart(input);
        return live::kOpened;
    }

    // How often the loop called each release method; the tests expect one call for each device
    // that closes.
    int releasedInputs = 0;
    int releasedOutputs = 0;
    int boxes = 0;  // refusals the policy would show

private:
    bool takesRecordBuffer(const platform::WaveHeader* header) override { return index(record_, header) >= 0; }
    bool takesPlayBuffer(const platform::WaveHeader* header) override { return index(play_, header) >= 0; }
    // Plays record buffer i back through play buffer i, then queues the record buffer again. The
    // header must be one that takesRecordBuffer() accepted, as its index is used without a check
    // for -1.
    void recorded(platform::WaveHeader& header) override
    {
        // While stopping or recovering, the buffer is neither played nor requeued. That lets the
        // record count fall to zero, which is what closes the input; requeuing here would keep the
        // drain going.
        if (stopRequested() || recovering())
            return;
        const auto i = static_cast<std::size_t>(index(record_, &header));
        std::memcpy(play_[i].data, header.data, kBytes);
        audio().outPrepare(outputDevice(), play_[i]);
        const platform::MmResult written = audio().outWrite(outputDevice(), play_[i]);
        if (written == platform::kNoError)
            countPlayQueued();
        else if (refusalShown(written))
            ++boxes;
        // Checked a second time because the refused write just above can have begun the recovery,
        // and then the record buffer must stay out of the queue.
        if (recovering())
            return;
        const platform::MmResult queued = audio().inAddBuffer(inputDevice(), header);
        if (queued == platform::kNoError)
            countRecordQueued();
        else if (refusalShown(queued))
            ++boxes;
    }
    // Asks for more than openDuplex() reports. If one record buffer of the two is refused,
    // openDuplex() still returns kOpened but recordQueued() is 1, so the try counts as failed and
    // the loop tries again.
    bool reopen() override { return openDuplex() == live::kOpened && recordQueued() == kBuffers; }
    // Undoes the outPrepare() of recorded(), so the same header can be prepared afresh for its
    // next block.
    void played(platform::WaveHeader& header) override { audio().outUnprepare(outputDevice(), header); }
    void releaseInput() override
    {
        ++releasedInputs;
        for (auto& h : record_)
            audio().inUnprepare(inputDevice(), h);
    }
    // Goes over both headers, though after a single sung block only the first was ever prepared.
    void releaseOutput() override
    {
        ++releasedOutputs;
        for (auto& h : play_)
            audio().outUnprepare(outputDevice(), h);
    }

    // Finds a header by its address, not its contents, and gives -1 for one that is not in the
    // array.
    static int index(const std::array<platform::WaveHeader, kBuffers>& all, const platform::WaveHeader* header)
    {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (&all[i] == header)
                return static_cast<int>(i);
        return -1;
    }

    Host& host_;
    // The headers point into these arrays, and the devices and their events carry the headers'
    // addresses, so the loop must stay where it was built.
    std::array<std::array<char, kBytes>, kBuffers> recordData_{};
    std::array<std::array<char, kBytes>, kBuffers> playData_{};
    std::array<platform::WaveHeader, kBuffers> record_{};
    std::array<platform::WaveHeader, kBuffers> play_{};
};

// Delivers posted events without running the event loop, so timers do not fire here and a recovery
// stays where it is. The rounds are repeated because handling one completion can post further
// ones.
void pump()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents();
}

// One loop on the audio test double, in the state a case describes.
struct Rig {
    // The host gets its pointer only now, when the loop it points to has been built.
    explicit Rig(CloseRule rule) : loop(audio, host, rule) { host.loop = &loop; }

    // Fills one record buffer per block and then delivers the completions. With 0 blocks it only
    // delivers what is already posted.
    void sing(int blocks)
    {
        const std::vector<char> block(kBytes, 7);
        for (int i = 0; i < blocks; ++i)
            audio.record(block.data(), block.size());
        pump();
    }

    // The order matters: the loop is built from the audio and the host and is destroyed before
    // them, and its destructor still calls the audio.
    platform::FakeWaveAudio audio;
    Host host;
    EchoLoop loop;
};

// The expected values in the close table are indexed in this order, WholeDrain first.
constexpr CloseRule kRules[] = {CloseRule::WholeDrain, CloseRule::WhileBothOpen};

const char* nameOf(CloseRule rule)
{
    return rule == CloseRule::WholeDrain ? "whole drain" : "while both open";
}

// Every state in which the two rules meet a close request, and what each
// answers: the first request, and one more after the drain had its chance.
TEST(LiveLoopClose, EachRuleAnswersTheCloseRequestsOfEachState)
{
    struct Case {
        const char* state;
        std::optional<Call> refused;  // from the start, every time
        bool open;                    // openDuplex is called
        int blocks;                   // sung before the close
        std::array<bool, 2> first;    // WholeDrain, WhileBothOpen
        std::array<bool, 2> afterDrain;
    };
    // The rules part where the output refuses its reset. The input drains and closes but one play
    // block stays out, so WholeDrain keeps refusing while WhileBothOpen lets go. Where the first
    // request is already granted, no buffer was out: nothing was opened, the input failed, or
    // every record buffer was refused.
    const Case cases[] = {
        {"never opened", std::nullopt, false, 0, {true, true}, {true, true}},
        {"idle, record buffers out", std::nullopt, true, 0, {false, false}, {true, true}},
        {"running, buffers on both", std::nullopt, true, 1, {false, false}, {true, true}},
        {"output keeps its buffers", Call::OutReset, true, 1, {false, false}, {false, true}},
        {"input failed to open", Call::InOpen, true, 0, {true, true}, {true, true}},
        {"input holds, no requeue", Call::InReset, true, 0, {false, false}, {false, false}},
        {"every record buffer refused", Call::InAddBuffer, true, 0, {true, true}, {true, true}},
    };
    for (const Case& c : cases) {
        for (std::size_t r = 0; r < 2; ++r) {
            SCOPED_TRACE(std::string(c.state) + ", " + nameOf(kRules[r]));
            Rig rig(kRules[r]);
            // Set before openDuplex(), so that the calls made while opening meet the refusal too.
            if (c.refused)
                rig.audio.failCall(*c.refused, platform::kError, 0, platform::FakeWaveAudio::kForever);
            if (c.open)
                rig.loop.openDuplex();
            rig.sing(c.blocks);
            // The request itself starts the drain, and its answer comes before any buffer has been
            // handed back through the event queue.
            EXPECT_EQ(rig.loop.closeQuery(), c.first[r]) << "first request";
            EXPECT_TRUE(rig.loop.stopRequested());
            pump();
            EXPECT_EQ(rig.loop.mayClose(), c.afterDrain[r]);
            EXPECT_EQ(rig.loop.closeQuery(), c.afterDrain[r]) << "request after the drain";
            // Not exactly one, since a request granted at once leaves nothing to ask the window
            // for later.
            EXPECT_LE(rig.host.closeRequests, 1) << "the window is asked once at most";
        }
    }
}

TEST(LiveLoopClose, TheDrainClosesEachDeviceWithItsLastBufferAndAsksTheWindowOnce)
{
    for (const CloseRule rule : kRules) {
        SCOPED_TRACE(nameOf(rule));
        Rig rig(rule);
        ASSERT_EQ(rig.loop.openDuplex(), live::kOpened);
        rig.sing(1);
        // The sung block's record buffer was queued again, so both are out, while its copy stays
        // in the output because the test double does not finish play blocks by itself.
        ASSERT_EQ(rig.loop.recordQueued(), kBuffers);
        ASSERT_EQ(rig.loop.playQueued(), 1);

        EXPECT_FALSE(rig.loop.closeQuery());
        EXPECT_FALSE(rig.loop.closeReady());
        EXPECT_EQ(rig.host.closeRequests, 0) << "nothing comes back before the window's handler returns";
        pump();
        EXPECT_EQ(rig.loop.recordQueued(), 0);
        EXPECT_EQ(rig.loop.playQueued(), 0);
        EXPECT_FALSE(rig.loop.inputOpen());
        EXPECT_FALSE(rig.loop.outputOpen());
        EXPECT_EQ(rig.loop.releasedInputs, 1);
        EXPECT_EQ(rig.loop.releasedOutputs, 1);
        EXPECT_FALSE(rig.audio.in()->open);
        EXPECT_FALSE(rig.audio.out()->open);
        EXPECT_TRUE(rig.loop.closeReady());
        EXPECT_EQ(rig.host.closeRequests, 1);
        EXPECT_TRUE(rig.loop.closeQuery());
        // Another round of events after the granted request shows that no second postClose() was
        // waiting.
        pump();
        EXPECT_EQ(rig.host.closeRequests, 1);
    }
}

// While running, an empty play queue is playing that caught up, and an empty
// record queue a loop that ran dry: neither closes the output or the window.
TEST(LiveLoopClose, RunningDryClosesOnlyTheInputAndAsksNothing)
{
    for (const CloseRule rule : kRules) {
        SCOPED_TRACE(nameOf(rule));
        Rig rig(rule);
        // The first two inAddBuffer() calls, those of openDuplex(), pass and every requeue after
        // them is refused. Two sung blocks therefore use up both record buffers and leave none
        // queued.
        rig.audio.failCall(Call::InAddBuffer, platform::kError, kBuffers, platform::FakeWaveAudio::kForever);
        ASSERT_EQ(rig.loop.openDuplex(), live::kOpened);
        rig.sing(kBuffers);
        EXPECT_EQ(rig.loop.recordQueued(), 0);
        EXPECT_FALSE(rig.loop.inputOpen());
        EXPECT_EQ(rig.audio.completeAllPlay(), static_cast<unsigned>(kBuffers));
        pump();
        EXPECT_EQ(rig.loop.playQueued(), 0);
        EXPECT_TRUE(rig.loop.outputOpen()) << "playing caught up; the output waits for more";
        // No close was requested, so closeReady() stays false, although mayClose() below is true
        // because no buffer is out on either side.
        EXPECT_FALSE(rig.loop.closeReady());
        EXPECT_EQ(rig.host.closeRequests, 0);
        EXPECT_TRUE(rig.loop.mayClose());
    }
}

using testsupport::runUntil;

// The server goes away under a running loop and comes back: the loss is
// told once, both devices close with their last buffer, the server is asked
// on the timer while it is gone, and the loop opens and runs again by
// itself, also when its first try to open fails half-way.
TEST(LiveLoopRecovery, ALostServerIsToldOnceAndTheLoopRunsAgainWhenItAnswers)
{
    struct Case {
        const char* label;
        std::optional<Call> refusedOnce;  // the first try to open again fails here
    };
    const Case cases[] = {{"opens at the first try", std::nullopt}, {"input refused once", Call::InOpen},
        {"a record buffer refused once", Call::InAddBuffer}};
    for (const Case& c : cases) {
        for (const CloseRule rule : kRules) {
            SCOPED_TRACE(std::string(c.label) + ", " + nameOf(rule));
            Rig rig(rule);
            ASSERT_EQ(rig.loop.openDuplex(), live::kOpened);
            rig.sing(1);
            // Kept from before the loss, so the checks below look at the very devices that were
            // open then.
            const platform::FakeWaveAudio::Device* oldIn = rig.audio.in();
            const platform::FakeWaveAudio::Device* oldOut = rig.audio.out();

            rig.audio.loseDevices();
            pump();
            // Two record buffers and one play buffer were out when the server went, yet the loss
            // shows a single box.
            EXPECT_EQ(rig.loop.boxes, 1);
            EXPECT_EQ(rig.host.lost, 1);
            EXPECT_TRUE(rig.loop.recovering());
            EXPECT_EQ(rig.loop.recordQueued(), 0);
            EXPECT_EQ(rig.loop.playQueued(), 0);
            EXPECT_FALSE(oldIn->open);
            EXPECT_FALSE(oldOut->open);
            EXPECT_EQ(rig.loop.releasedInputs, 1);
            EXPECT_EQ(rig.loop.releasedOutputs, 1);
            EXPECT_EQ(rig.host.closeRequests, 0) << "nobody asked to close";

            ASSERT_TRUE(runUntil([&] { return rig.audio.serverAsks() >= 3; }));
            EXPECT_EQ(rig.host.reopens, 0) << "nothing is opened while no server answers";
            // Refuses just one call, and is set before the server returns so that the first try to
            // open meets it.
            if (c.refusedOnce)
                rig.audio.failCall(*c.refusedOnce, platform::kNoDriver, 0, 1);
            rig.audio.restoreServer();
            ASSERT_TRUE(runUntil([&] { return !rig.loop.recovering(); }));
            // beforeReopen() comes before each try, so a failed first try makes two, while
            // devicesBack() comes only for the one that worked.
            EXPECT_EQ(rig.host.reopens, c.refusedOnce ? 2 : 1);
            EXPECT_EQ(rig.host.back, 1);
            EXPECT_EQ(rig.host.lost, 1);
            EXPECT_EQ(rig.loop.recoveries(), 1);
            ASSERT_TRUE(rig.loop.inputOpen());
            ASSERT_TRUE(rig.loop.outputOpen());
            EXPECT_TRUE(rig.audio.in()->open);
            EXPECT_TRUE(rig.audio.in()->running);
            EXPECT_EQ(rig.loop.recordQueued(), kBuffers);
            rig.sing(1);
            EXPECT_EQ(rig.loop.playQueued(), 1) << "blocks flow again";
            EXPECT_EQ(rig.loop.boxes, 1);

            EXPECT_FALSE(rig.loop.closeQuery());
            pump();
            EXPECT_EQ(rig.host.closeRequests, 1) << "the drain ends as ever";
        }
    }
}

TEST(LiveLoopRecovery, ACloseWhileTheServerIsGoneIsGrantedAndEndsTheAsking)
{
    for (const CloseRule rule : kRules) {
        SCOPED_TRACE(nameOf(rule));
        Rig rig(rule);
        ASSERT_EQ(rig.loop.openDuplex(), live::kOpened);
        rig.sing(1);
        rig.audio.loseDevices();
        pump();
        ASSERT_TRUE(rig.loop.recovering());
        // Both devices closed with the loss, so there is nothing left to drain and the request is
        // granted at once under either rule.
        EXPECT_TRUE(rig.loop.closeQuery());
        const unsigned asks = rig.audio.serverAsks();
        rig.audio.restoreServer();
        QElapsedTimer timer;
        timer.start();
        // Runs the event loop for three times the longest retry interval, long enough for a timer
        // still running to ask the server again.
        while (timer.elapsed() < 3 * live::LiveLoop::kLongestRetryMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(rig.audio.serverAsks(), asks);
        EXPECT_EQ(rig.host.reopens, 0);
        EXPECT_FALSE(rig.loop.inputOpen());
        EXPECT_FALSE(rig.loop.outputOpen());
    }
}

// Other refusals keep their box every time and begin no recovery.
TEST(LiveLoopRecovery, OnlyAGoneDeviceBeginsTheRecovery)
{
    Rig rig(CloseRule::WhileBothOpen);
    // kError stands for a refusal that is not a lost device. The write fails for both blocks,
    // while the record buffers go on being queued, so each block brings its own box.
    rig.audio.failCall(Call::OutWrite, platform::kError, 0, platform::FakeWaveAudio::kForever);
    ASSERT_EQ(rig.loop.openDuplex(), live::kOpened);
    rig.sing(2);
    EXPECT_EQ(rig.loop.boxes, 2);
    EXPECT_FALSE(rig.loop.recovering());
    EXPECT_EQ(rig.host.lost, 0);
    EXPECT_TRUE(rig.loop.outputOpen());
}

TEST(CompletionRouter, HandsEachCompletionToItsHandlerAndNothingElse)
{
    platform::WaveHeader header;
    struct Case {
        unsigned message;
        bool routed;
        int records;
        int plays;
    };
    const Case cases[] = {
        {platform::MM_WIM_DATA, true, 1, 0}, {platform::MM_WOM_DONE, true, 0, 1},
        {0x3BE, false, 0, 0},  // the open and close notices are not handled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        platform::WaveEvent event(c.message, nullptr, &header);
        int records = 0;
        int plays = 0;
        const auto record = [&](platform::WaveHeader* h) {
            // The handler must get the very header the event carried, since the loop knows its
            // buffers by address.
            EXPECT_EQ(h, &header);
            ++records;
        };
        const auto play = [&](platform::WaveHeader* h) {
            EXPECT_EQ(h, &header);
            ++plays;
        };
        EXPECT_EQ(live::routeCompletion(&event, record, play), c.routed);
        EXPECT_EQ(live::isCompletion(&event), c.routed);
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(plays, c.plays);
    }
    QEvent other(QEvent::Timer);
    EXPECT_FALSE(live::isCompletion(&other));
    // Fails the test if either handler is called for an event that is no completion.
    const auto unexpected = [](platform::WaveHeader*) { ADD_FAILURE() << "routed"; };
    EXPECT_FALSE(live::routeCompletion(&other, unexpected, unexpected));
}

}  // namespace
