// harmonette's audio loop on its own, without a window: a small host stands
// in for the chorus window and the audio test double for the devices.
#include "chorus/ChorusLoop.h"
#include "live/OutputGate.h"
#include "chorus/Voices.h"
#include "live/CompletionRouter.h"
#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Call = platform::FakeWaveAudio::Call;

// Receives the completions like the window does and records what the loop
// asks of it.
class TestHost final : public QObject, public chorus::ChorusHost {
public:
    // Set after construction, because the loop takes its host as a constructor argument and so the
    // host must exist first. event() dereferences it, so it has to point to a living loop whenever
    // an event arrives.
    chorus::ChorusLoop* loop = nullptr;
    std::array<chorus::VoiceSetting, 4> settings{};
    std::vector<chorus::BandLevels> levels;
    int closeRequests = 0;

    // Naming itself as the target brings the devices' completions to event() below.
    QObject* notificationTarget() override { return this; }
    QWidget* boxOwner() override { return nullptr; }
    std::array<chorus::VoiceSetting, 4> voices() override { return settings; }
    void showLevels(const chorus::BandLevels& l) override { levels.push_back(l); }
    void postClose() override { ++closeRequests; }

protected:
    bool event(QEvent* e) override
    {
        // A completion that the router hands to the loop ends here; other events take QObject's
        // normal path.
        if (live::routeCompletion(e, *loop))
            return true;
        return QObject::event(e);
    }
};

// The loop refers to the audio double and the host, so it is declared after both and is destroyed
// before them.
class ChorusLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString&) { boxes_.push_back(text); });
        loop_ = std::make_unique<chorus::ChorusLoop>(audio_, host_);
        host_.loop = loop_.get();
    }
    void TearDown() override
    {
        // The loop goes first, while the hook is still in place, so a box raised during its
        // teardown is recorded too. The hook captures this fixture and must not outlive it.
        loop_.reset();
        platform::setMessageBoxHook({});
    }

    static void pump()
    {
        // Delivers posted events directly, without entering an event loop, so a test decides
        // exactly when completions arrive. The repeated rounds leave room for events that handlers
        // post in turn.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }

    // Makes one block of unsigned 8-bit sound around the midline 128, with `bin` full cycles per
    // 1024 samples. tone(20, 80) swings between 48 and 208, one cycle every 51.2 samples. An
    // amplitude above 127 would leave the byte range.
    static std::vector<char> tone(double bin, double amplitude)
    {
        std::vector<char> v(chorus::ChorusLoop::kBufferBytes);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double s = 128.0 + amplitude * std::sin(2.0 * M_PI * bin * static_cast<double>(i) / 1024.0);
            v[i] = static_cast<char>(static_cast<unsigned char>(std::lround(s)));
        }
        return v;
    }

    platform::FakeWaveAudio audio_;
    TestHost host_;
    std::unique_ptr<chorus::ChorusLoop> loop_;
    std::vector<QString> boxes_;
};

TEST_F(ChorusLoopTest, EachBlockGoesThroughTheCoreWithTheHostsVoicesToTheOutput)
{
    loop_->openDuplex();
    ASSERT_EQ(loop_->recordQueued(), 4);
    EXPECT_FALSE(audio_.in()->running) << "recording waits for start";
    loop_->start();

    struct Step {
        std::array<chorus::VoiceSetting, 4> voices;
        double bin;
    };
    // One voice, then two voices together, then none. Changing voices between blocks shows that
    // the loop asks the host anew for each block and does not keep the first answer.
    const Step steps[] = {
        {{{{true, 50}, {}, {}, {}}}, 20.0},
        {{{{}, {}, {true, 150}, {true, 75}}}, 33.0},
        {{}, 7.0},
    };
    std::vector<char> expectedPlayed;
    std::vector<chorus::BandLevels> expectedLevels;
    for (const Step& s : steps) {
        host_.settings = s.voices;
        const auto input = tone(s.bin, 80.0);
        ASSERT_EQ(audio_.record(input.data(), input.size()), input.size());
        pump();

        // chorus::samples is one shared buffer that transform() rewrites in place. The input is
        // therefore copied in afresh for each step, and the result is taken out before the next
        // one overwrites it.
        std::memcpy(chorus::samples, input.data(), input.size());
        expectedLevels.push_back(chorus::transform(s.voices));
        expectedPlayed.insert(expectedPlayed.end(), reinterpret_cast<const char*>(chorus::samples),
            reinterpret_cast<const char*>(chorus::samples) + chorus::kBlock);
    }
    EXPECT_EQ(loop_->playQueued(), 3);
    EXPECT_EQ(loop_->recordQueued(), 4) << "each consumed record buffer is replaced";
    EXPECT_EQ(audio_.completeAllPlay(), 3u);
    pump();
    EXPECT_EQ(audio_.out()->played, expectedPlayed);
    EXPECT_EQ(host_.levels, expectedLevels) << "one level update per block, from that block";
    EXPECT_EQ(loop_->playQueued(), 0);
    // The four left are the queued record buffers; the three play buffers are gone.
    EXPECT_EQ(loop_->liveBuffers(), 4u) << "played buffers are freed";
    EXPECT_EQ(host_.closeRequests, 0);
    EXPECT_TRUE(boxes_.empty());
}

// Mute holds the choir back block by block: a muted block is played as
// silence (128) of its full length, and the levels still show the voice.
TEST_F(ChorusLoopTest, AMutedBlockIsPlayedAsSilence)
{
    live::OutputGate gate;
    loop_->setOutputGate(&gate);
    loop_->openDuplex();
    loop_->start();
    host_.settings = {{{true, 75}, {}, {}, {}}};
    std::vector<char> expected;
    // Muting only the middle block shows that the gate is consulted per block and that sound
    // returns after it.
    for (const bool muted : {false, true, false}) {
        SCOPED_TRACE(muted ? "muted" : "heard");
        gate.setMuted(muted);
        const auto input = tone(20.0, 80.0);
        ASSERT_EQ(audio_.record(input.data(), input.size()), input.size());
        pump();
        std::memcpy(chorus::samples, input.data(), input.size());
        // The core runs for the muted block as well, since its levels must match those of an
        // unmuted one.
        const chorus::BandLevels levels = chorus::transform(host_.settings);
        EXPECT_EQ(host_.levels.back(), levels);
        if (muted)
            expected.insert(expected.end(), chorus::kBlock, static_cast<char>(128));
        else
            expected.insert(expected.end(), reinterpret_cast<const char*>(chorus::samples),
                reinterpret_cast<const char*>(chorus::samples) + chorus::kBlock);
    }
    EXPECT_EQ(audio_.completeAllPlay(), 3u);
    pump();
    EXPECT_EQ(audio_.out()->played, expected);
    // The gate is a local, while the loop lives until TearDown, so the pointer is withdrawn before
    // the gate goes out of scope.
    loop_->setOutputGate(nullptr);
}

// What waits at the output bounds the delay: at the cap each new block is
// dropped whole, and more than one block left waiting for a whole window is
// dropped at once, in whole blocks.
TEST_F(ChorusLoopTest, BlocksWaitingAtTheOutputAreDroppedWholeAtTheCapAndAfterAWindow)
{
    using chorus::ChorusLoop;
    struct Case {
        const char* what;
        int depth;  // blocks waiting at the output when each further block arrives
        long dropsAtTheCap;
        long dropsAfterTheWindow;
    };
    // Two or three waiting blocks lose all but one after a window: 2 - 1 = 1 and 3 - 1 = 2. The
    // stalled row queues four of six and drops two. The next block meets the full queue and is
    // dropped too; then three wait, as in the row above, and the window drops two more, 1 + 2 = 3.
    const Case cases[] = {
        {"one block playing", 1, 0, 0},
        {"two blocks waiting", 2, 0, 1},
        {"three blocks waiting", 3, 0, 2},
        {"the speaker stalled", 6, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh objects give each case counters that start at zero. The loop is declared last
        // because it refers to the other two.
        platform::FakeWaveAudio audio;
        TestHost host;
        ChorusLoop loop(audio, host);
        host.loop = &loop;
        loop.openDuplex();
        loop.start();
        const auto input = tone(9.0, 40.0);
        for (int k = 0; k < c.depth; ++k) {
            audio.record(input.data(), input.size());
            pump();
        }
        EXPECT_EQ(loop.playQueued(), std::min(c.depth, ChorusLoop::kPlayCap));
        EXPECT_EQ(loop.droppedBlocks(), c.dropsAtTheCap);
        EXPECT_EQ(host.levels.size(), static_cast<std::size_t>(c.depth - c.dropsAtTheCap))
            << "a dropped block is not transformed";

        // One block in, one block played: the queue keeps its depth for good.
        for (std::uint32_t k = 0; k < 2 * ChorusLoop::kBacklogWindow + 2; ++k) {
            // The rounds run past two whole windows, so repeated dropping in the second one would
            // show up in the total.
            audio.record(input.data(), input.size());
            pump();
            if (loop.playQueued() > 0)
                audio.completePlay();
            pump();
        }
        EXPECT_EQ(loop.droppedBlocks(), c.dropsAtTheCap + c.dropsAfterTheWindow);
        EXPECT_LE(loop.playQueued(), 1) << "no more than one block waits after the window";
        EXPECT_TRUE(boxes_.empty());
        audio.completeAllPlay();
        pump();
    }
}

// The loop asks its host for the close exactly once, when the last buffer is
// back after a close request, and never for a loop that merely ran dry.
TEST_F(ChorusLoopTest, TheDrainAsksTheHostToCloseOnceAfterTheLastBufferIsBack)
{
    struct Case {
        const char* name;
        int blocks;               // sung before the close request
        bool outputHoldsBuffers;  // the output's reset is refused, so its buffers stay until played
        bool requeueRefused;      // every requeue refused: the loop runs dry while singing
    };
    const Case cases[] = {
        {"idle", 0, false, false},
        {"singing", 3, false, false},
        {"output still playing", 3, true, false},
        {"ran dry", 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusals armed by the previous case are lifted before its loop is destroyed, so they
        // touch neither that teardown nor the next loop's opening.
        audio_.clearFailures();
        // Without this reset, the assignment below would build the new loop while the old one
        // still held the same devices.
        loop_.reset();
        boxes_.clear();
        host_.closeRequests = 0;
        loop_ = std::make_unique<chorus::ChorusLoop>(audio_, host_);
        host_.loop = loop_.get();
        // The first four calls are let through, which covers the buffers queued by openDuplex();
        // every requeue after them fails.
        if (c.requeueRefused)
            audio_.failCall(Call::InAddBuffer, platform::kError, 4, platform::FakeWaveAudio::kForever);
        loop_->openDuplex();
        loop_->start();
        const auto block = tone(11.0, 60.0);
        for (int i = 0; i < c.blocks; ++i)
            audio_.record(block.data(), block.size());
        pump();
        if (c.requeueRefused) {
            audio_.completeAllPlay();
            pump();
            // Each of the four blocks used up one record buffer and none was replaced, so the
            // count went from 4 to 0.
            EXPECT_EQ(loop_->recordQueued(), 0);
            EXPECT_EQ(loop_->playQueued(), 0);
            EXPECT_TRUE(loop_->mayClose());
            EXPECT_EQ(host_.closeRequests, 0) << "a dry loop must not close the window on its own";
            EXPECT_TRUE(loop_->closeQuery()) << "nothing is held, so the close is granted at once";
            pump();
            EXPECT_EQ(host_.closeRequests, 0);
            continue;
        }
        if (c.outputHoldsBuffers)
            audio_.failCall(Call::OutReset, platform::kError, 0, platform::FakeWaveAudio::kForever);

        // The refused request starts the drain; the buffers come back as posted events, so nothing
        // is finished before pump().
        EXPECT_FALSE(loop_->closeQuery()) << "the first request is refused";
        EXPECT_TRUE(loop_->stopRequested());
        pump();
        if (c.outputHoldsBuffers) {
            EXPECT_EQ(loop_->recordQueued(), 0);
            EXPECT_EQ(loop_->playQueued(), c.blocks);
            EXPECT_EQ(loop_->inputDevice(), nullptr) << "the input closes with its last buffer";
            EXPECT_EQ(host_.closeRequests, 0) << "play buffers are still out";
            for (int i = 0; i < c.blocks; ++i) {
                // Checked ahead of each completion, so a close request sent before the last buffer
                // is back fails here.
                EXPECT_EQ(host_.closeRequests, 0);
                ASSERT_TRUE(audio_.completePlay());
                pump();
            }
        }
        EXPECT_EQ(host_.closeRequests, 1);
        EXPECT_TRUE(loop_->mayClose());
        EXPECT_EQ(loop_->liveBuffers(), 0u);
        EXPECT_EQ(loop_->inputDevice(), nullptr);
        // In the idle case no block was sung, so no returning play buffer triggers the closing and
        // the device is still there; the loop's destructor closes it below.
        EXPECT_EQ(loop_->outputDevice() == nullptr, c.blocks > 0)
            << "the output closes when its last buffer is back; one that held none stays open";
        EXPECT_TRUE(loop_->closeQuery()) << "the second request is granted";
        pump();
        EXPECT_EQ(host_.closeRequests, 1);
        EXPECT_TRUE(boxes_.empty());
        loop_.reset();
        EXPECT_FALSE(audio_.in()->open);
        EXPECT_FALSE(audio_.out()->open);
    }
}

}  // namespace
