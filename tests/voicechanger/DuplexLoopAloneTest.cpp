// tweetle's audio loop on its own, without a window: a small host stands in
// for the main window, the audio test double for the devices and an engine
// double that copies its input for the pitch engine.
#include "tests/voicechanger/TweetleFixture.h"

#include "live/CompletionRouter.h"
#include "voicechanger/DuplexLoop.h"
#include "live/OutputGate.h"

#include <QObject>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tweetle::test {
namespace {

// Receives the completions like the window does and records what the loop
// asks of it.
class TestHost final : public QObject, public DuplexHost {
public:
    DuplexLoop* loop = nullptr;
    std::vector<std::uint32_t> levelBars;  // bytes of each measured block
    std::vector<bool> silentBlocks;        // each measured block was all zero
    int recordingsEnded = 0;
    int closeRequests = 0;

    QObject* notificationTarget() override { return this; }
    QWidget* boxOwner() override { return nullptr; }
    unsigned inputDeviceId() override { return 0; }
    unsigned outputDeviceId() override { return 0; }
    void drawLevelBar(const std::int16_t* block, std::uint32_t bytes) override
    {
        levelBars.push_back(bytes);
        silentBlocks.push_back(std::all_of(block, block + bytes / 2, [](std::int16_t s) { return s == 0; }));
    }
    void recordingEnded() override { ++recordingsEnded; }
    void postClose() override { ++closeRequests; }

protected:
    bool event(QEvent* e) override
    {
        // Completions that a gone loop's resets posted are dropped, as with
        // the window.
        if (live::isCompletion(e)) {
            if (loop != nullptr)
                live::routeCompletion(e, *loop);
            return true;
        }
        return QObject::event(e);
    }
};

class DuplexLoopAlone : public ::testing::Test {
protected:
    using Call = platform::FakeWaveAudio::Call;

    void SetUp() override
    {
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString& title) {
            boxes.push_back({text, title});
        });
        installServiceDoubles(mixer, shell, files);
    }
    void TearDown() override
    {
        drop();
        wavFinish();
        removeServiceDoubles();
        platform::setMessageBoxHook({});
    }

    DuplexLoop& make(std::uint32_t blockBytes = DuplexLoop::kBlockBytes)
    {
        drop();
        loop = std::make_unique<DuplexLoop>(audio, engine, host, blockBytes);
        host.loop = loop.get();
        return *loop;
    }

    void drop()
    {
        host.loop = nullptr;
        loop.reset();
        pump();
    }

    static void pump()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }

    static std::vector<std::int16_t> block(int seed, std::size_t frames = DuplexLoop::kBlockFrames)
    {
        return rampBlock(seed, frames);
    }

    void feed(const std::vector<std::int16_t>& samples)
    {
        ASSERT_TRUE(audio.completeRecord(samples.data(), static_cast<std::uint32_t>(samples.size() * 2)));
        pump();
    }

    platform::FakeWaveAudio audio;
    FakeEngine engine;
    TestHost host;
    platform::MixerDouble mixer;
    platform::ShellDouble shell;
    platform::MmioFileDouble files;
    std::vector<Box> boxes;
    std::unique_ptr<DuplexLoop> loop;
};

TEST_F(DuplexLoopAlone, OpenReportsTheFirstDeviceThatFailsAndPreparesNothingThen)
{
    struct Case {
        const char* name;
        std::optional<Call> refused;
        int result;
        bool inputOpen;
        bool outputOpen;
    };
    const Case cases[] = {
        {"both accept", std::nullopt, DuplexLoop::kOpened, true, true},
        {"input refuses the format", Call::InQuery, DuplexLoop::kInputFailed, false, false},
        {"output refuses the format", Call::OutQuery, DuplexLoop::kOutputFailed, false, false},
        {"output fails to open", Call::OutOpen, DuplexLoop::kOutputFailed, false, false},
        {"input fails to open after the output", Call::InOpen, DuplexLoop::kInputFailed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.clearFailures();
        if (c.refused)
            audio.failCall(*c.refused, platform::kBadFormat);
        const unsigned prepares = audio.callCount(Call::InPrepare) + audio.callCount(Call::OutPrepare);
        mixer.log.clear();
        DuplexLoop& l = make();
        EXPECT_EQ(l.openDuplex(), c.result);
        EXPECT_EQ(l.inputOpen(), c.inputOpen);
        EXPECT_EQ(l.outputOpen(), c.outputOpen);
        const bool opened = c.result == DuplexLoop::kOpened;
        EXPECT_EQ(l.recordQueued(), opened ? DuplexLoop::kBufferCount : 0);
        EXPECT_EQ(audio.callCount(Call::InPrepare) + audio.callCount(Call::OutPrepare) - prepares,
            opened ? 2u * DuplexLoop::kBufferCount : 0u);
        EXPECT_EQ(!mixer.log.empty(), opened) << "the microphone line is muted only by a good open";
        EXPECT_TRUE(boxes.empty());
    }
}

// Each block goes through the engine into the next play buffer of the ring,
// is measured and played, and its record buffer goes straight back; at ten
// queued play buffers a block is dropped whole.
TEST_F(DuplexLoopAlone, BlocksGoThroughTheEngineIntoTheRingUntilTenWait)
{
    DuplexLoop& l = make();
    ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
    std::vector<char> expected;
    for (int k = 0; k < DuplexLoop::kBufferCount + 1; ++k) {
        const auto samples = block(k);
        feed(samples);
        EXPECT_EQ(l.recordQueued(), DuplexLoop::kBufferCount) << "requeued at once";
        if (k < DuplexLoop::kBufferCount) {
            const auto* p = reinterpret_cast<const char*>(samples.data());
            expected.insert(expected.end(), p, p + DuplexLoop::kBlockBytes);
        }
    }
    EXPECT_EQ(l.playQueued(), DuplexLoop::kBufferCount);
    EXPECT_EQ(l.playRing(), 0);
    EXPECT_EQ(engine.processCalls, DuplexLoop::kBufferCount) << "the eleventh block was dropped whole";
    EXPECT_EQ(host.levelBars, std::vector<std::uint32_t>(DuplexLoop::kBufferCount, DuplexLoop::kBlockBytes));
    EXPECT_EQ(audio.completeAllPlay(), static_cast<unsigned>(DuplexLoop::kBufferCount));
    pump();
    EXPECT_EQ(audio.out()->played, expected);
    EXPECT_EQ(l.playQueued(), 0);
    EXPECT_TRUE(l.outputOpen()) << "playing caught up; the output stays open";
    EXPECT_EQ(host.closeRequests, 0);
    EXPECT_TRUE(boxes.empty());
}

// Mute and push-to-talk hold the voice back block by block: a held-back
// block is played, measured and counted as silence of its full length, so
// the devices and the ring run on exactly as before.
TEST_F(DuplexLoopAlone, TheOutputGateTurnsHeldBackBlocksIntoSilence)
{
    struct Step {
        const char* what;
        void (*set)(live::OutputGate&);
        bool heard;
    };
    const Step steps[] = {
        {"open", [](live::OutputGate&) {}, true},
        {"muted", [](live::OutputGate& g) { g.setMuted(true); }, false},
        {"unmuted", [](live::OutputGate& g) { g.setMuted(false); }, true},
        {"push-to-talk, key up", [](live::OutputGate& g) { g.talk(false); }, false},
        {"push-to-talk, key down", [](live::OutputGate& g) { g.talk(true); }, true},
        {"muted while talking", [](live::OutputGate& g) { g.setMuted(true); }, false},
        {"push-to-talk off", [](live::OutputGate& g) { g = live::OutputGate(); }, true},
    };
    live::OutputGate gate;
    DuplexLoop& l = make();
    l.setOutputGate(&gate);
    ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
    std::vector<char> expected;
    int k = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.set(gate);
        const auto samples = block(++k);
        feed(samples);
        const auto* p = reinterpret_cast<const char*>(samples.data());
        if (step.heard)
            expected.insert(expected.end(), p, p + DuplexLoop::kBlockBytes);
        else
            expected.insert(expected.end(), DuplexLoop::kBlockBytes, 0);
        EXPECT_EQ(host.levelBars.back(), DuplexLoop::kBlockBytes);
        EXPECT_EQ(host.silentBlocks.back(), !step.heard) << "the level bar shows what is played";
    }
    EXPECT_EQ(engine.processCalls, static_cast<int>(std::size(steps))) << "the engine hears every block";
    EXPECT_EQ(audio.completeAllPlay(), static_cast<unsigned>(std::size(steps)));
    pump();
    EXPECT_EQ(audio.out()->played, expected);
    l.setOutputGate(nullptr);
    EXPECT_TRUE(boxes.empty());
}

// Every buffer, the engine's blocks, the cushion and the watch over the play
// queue follow the loop's block size; the watch spans about as much time.
TEST_F(DuplexLoopAlone, EveryBufferFollowsTheBlockSizeOfTheLoop)
{
    struct Case {
        std::uint32_t asked;
        std::uint32_t bytes;    // whole frames
        std::uint32_t cushion;  // 3/4 of a block, at least a frame
        std::uint32_t backlogWindow;
    };
    const Case cases[] = {
        {1024, 1024, 384, DuplexLoop::kBacklogWindow},
        {256, 256, 96, 4 * DuplexLoop::kBacklogWindow},
        {64, 64, 24, 16 * DuplexLoop::kBacklogWindow},
        {333, 332, 124, 530},  // 172 blocks of 512 frames in blocks of 166
        {1, 2, 1, 512 * DuplexLoop::kBacklogWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        audio.clearFailures();
        engine.processCalls = 0;
        DuplexLoop& l = make(c.asked);
        EXPECT_EQ(l.blockBytes(), c.bytes);
        EXPECT_EQ(l.blockFrames(), c.bytes / 2);
        EXPECT_EQ(l.cushionFrames(), c.cushion);
        EXPECT_EQ(l.backlogWindow(), c.backlogWindow);
        ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
        for (int i = 0; i < DuplexLoop::kBufferCount; ++i) {
            EXPECT_EQ(l.recordHeader(i).bufferLength, c.bytes);
            EXPECT_EQ(l.playHeader(i).bufferLength, c.bytes);
        }
        const auto played = audio.out()->played.size();
        for (int k = 0; k < 3; ++k)
            feed(block(k, c.bytes / 2));
        audio.completeAllPlay();
        pump();
        EXPECT_EQ(engine.processCalls, 3);
        EXPECT_EQ(audio.out()->played.size() - played, 3u * c.bytes);
        const auto last = block(2, c.bytes / 2);
        EXPECT_EQ(std::memcmp(audio.out()->played.data() + played + 2 * c.bytes, last.data(), c.bytes), 0);
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(l.closeQuery());
        pump();
        EXPECT_TRUE(l.closeReady());
    }
}

// When a close request lets the window go: at once when the loop is not
// running on both devices or holds no buffer, otherwise once the drain has
// ended; and a second request during the drain goes at once when one device
// has already closed.
TEST_F(DuplexLoopAlone, CloseRequestsAreAnsweredByTheLoop)
{
    struct Case {
        const char* state;
        std::optional<Call> refused;  // every call of this kind, from the start
        bool open;
        int blocks;  // played before the close
        bool first;
        bool afterDrain;
        int closeRequests;  // the loop asking the window again
        bool closeReady;
    };
    const Case cases[] = {
        {"never started", std::nullopt, false, 0, true, true, 0, false},
        {"input failed to open", Call::InOpen, true, 0, true, true, 0, false},
        {"running", std::nullopt, true, 2, false, true, 1, true},
        {"running, nothing played yet", std::nullopt, true, 0, false, true, 1, true},
        {"output keeps its buffers", Call::OutReset, true, 2, false, true, 0, false},
        {"input keeps its buffers", Call::InReset, true, 0, false, false, 0, false},
        {"no record buffer ever queued", Call::InAddBuffer, true, 0, true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        audio.clearFailures();
        host.closeRequests = 0;
        if (c.refused)
            audio.failCall(*c.refused, platform::kError, 0, platform::FakeWaveAudio::kForever);
        DuplexLoop& l = make();
        if (c.open)
            l.openDuplex();
        for (int k = 0; k < c.blocks; ++k)
            feed(block(k));
        EXPECT_EQ(l.closeQuery(), c.first) << "first request";
        EXPECT_TRUE(l.stopRequested());
        pump();
        EXPECT_EQ(l.closeQuery(), c.afterDrain) << "request after the drain";
        pump();
        EXPECT_EQ(host.closeRequests, c.closeRequests);
        EXPECT_EQ(l.closeReady(), c.closeReady);
    }
}

TEST_F(DuplexLoopAlone, TheDrainUnpreparesAndClosesEachDeviceAfterItsLastBuffer)
{
    DuplexLoop& l = make();
    ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
    feed(block(1));
    feed(block(2));
    ASSERT_EQ(l.playQueued(), 2);
    l.requestStop();
    EXPECT_TRUE(l.inputOpen()) << "buffers come back through the handlers";
    pump();
    EXPECT_FALSE(l.inputOpen());
    EXPECT_FALSE(l.outputOpen());
    EXPECT_FALSE(audio.in()->open);
    EXPECT_FALSE(audio.out()->open);
    EXPECT_EQ(audio.callCount(Call::InUnprepare), static_cast<unsigned>(DuplexLoop::kBufferCount));
    EXPECT_EQ(audio.callCount(Call::OutUnprepare), static_cast<unsigned>(DuplexLoop::kBufferCount));
    EXPECT_EQ(engine.processCalls, 2) << "buffers handed back by the reset are not processed";
    EXPECT_EQ(host.closeRequests, 1);
    EXPECT_TRUE(l.closeReady());
    EXPECT_TRUE(boxes.empty());
}

// Requeues refused while running empty the input; that ends the loop but asks
// nobody to close.
TEST_F(DuplexLoopAlone, AnInputThatRunsDryAsksNothingOfTheWindow)
{
    DuplexLoop& l = make();
    audio.failCall(Call::InAddBuffer, platform::kError, DuplexLoop::kBufferCount, platform::FakeWaveAudio::kForever);
    ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
    for (int k = 0; k < DuplexLoop::kBufferCount; ++k)
        feed(block(k));
    EXPECT_EQ(l.recordQueued(), 0);
    EXPECT_FALSE(l.inputOpen());
    audio.completeAllPlay();
    pump();
    EXPECT_TRUE(l.outputOpen());
    EXPECT_FALSE(l.closeReady());
    EXPECT_EQ(host.closeRequests, 0);
    EXPECT_EQ(boxes, std::vector<Box>(DuplexLoop::kBufferCount, Box{"Add buffer error", "error"}));
    EXPECT_TRUE(l.closeQuery()) << "the user's close goes at once";
}

// The low-delay loop runs its small blocks on devices asked to buffer for
// them; the program's loop keeps its blocks and the devices' usual buffering,
// also after a low-delay one.
TEST_F(DuplexLoopAlone, OnlyTheLowDelayLoopAsksTheDevicesForLittleBuffering)
{
    struct Case {
        bool lowDelay;
        std::uint32_t bytes;
        std::uint32_t cushion;
        std::uint32_t window;
        std::uint32_t deviceBlock;
    } const cases[] = {
        {false, DuplexLoop::kBlockBytes, 3 * DuplexLoop::kBlockFrames / 4, DuplexLoop::kBacklogWindow, 0},
        {true, DuplexLoop::kLowDelayBlockBytes, DuplexLoop::kLowDelayCushionFrames, DuplexLoop::kLowDelayBacklogWindow,
            DuplexLoop::kLowDelayBlockBytes},
        {false, DuplexLoop::kBlockBytes, 3 * DuplexLoop::kBlockFrames / 4, DuplexLoop::kBacklogWindow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lowDelay);
        drop();
        loop = DuplexLoop::make(audio, engine, host, c.lowDelay);
        host.loop = loop.get();
        DuplexLoop& l = *loop;
        EXPECT_EQ(l.lowDelay(), c.lowDelay);
        EXPECT_EQ(l.blockBytes(), c.bytes);
        EXPECT_EQ(l.cushionFrames(), c.cushion);
        EXPECT_EQ(l.backlogWindow(), c.window);
        ASSERT_EQ(l.openDuplex(), DuplexLoop::kOpened);
        EXPECT_EQ(audio.in()->lowDelayBlock, c.deviceBlock);
        EXPECT_EQ(audio.out()->lowDelayBlock, c.deviceBlock);
        for (int i = 0; i < DuplexLoop::kBufferCount; ++i) {
            EXPECT_EQ(l.recordHeader(i).bufferLength, c.bytes);
            EXPECT_EQ(l.playHeader(i).bufferLength, c.bytes);
        }
        feed(block(1, c.bytes / 2));
        EXPECT_EQ(l.playQueued(), 1);
        EXPECT_FALSE(l.closeQuery());
        pump();
        EXPECT_TRUE(l.closeReady());
    }
}

// A loop that takes over the devices from one that has gone (a change of
// voice) must not take the muted microphone line for the user's setting, nor
// move a recording that is being written.
TEST_F(DuplexLoopAlone, ALoopTakingOverLeavesTheMicrophoneLineAndTheRecordingAlone)
{
    mixer.value = 0;
    mixer.maximum = 1;
    DuplexLoop& first = make();
    ASSERT_EQ(first.openDuplex(), DuplexLoop::kOpened);
    ASSERT_EQ(mixer.value, 1u);
    ASSERT_EQ(savedMute, 0u);
    const auto writes = std::count(mixer.log.begin(), mixer.log.end(), std::string("set 1"));
    recordingTarget.path = QStringLiteral("/home/someone/Desktop/taken.wav");
    feed(block(1));

    drop();
    EXPECT_FALSE(audio.in()->open);
    EXPECT_FALSE(audio.out()->open);
    loop = DuplexLoop::make(audio, engine, host, true);
    host.loop = loop.get();
    ASSERT_EQ(loop->reopenDuplex(), DuplexLoop::kOpened);
    EXPECT_TRUE(audio.in()->open);
    EXPECT_TRUE(audio.out()->open);
    EXPECT_EQ(loop->recordQueued(), DuplexLoop::kBufferCount);
    EXPECT_EQ(savedMute, 0u) << "the user's setting is put back at the end";
    EXPECT_EQ(std::count(mixer.log.begin(), mixer.log.end(), std::string("set 1")), writes);
    EXPECT_EQ(recordingTarget.path, QStringLiteral("/home/someone/Desktop/taken.wav"));
    feed(block(2, DuplexLoop::kLowDelayBlockBytes / 2));
    EXPECT_EQ(loop->playQueued(), 1);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace tweetle::test
