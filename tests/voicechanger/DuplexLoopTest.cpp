// The duplex loop through the window: blocks from the input device to the
// output device, the cap of ten queued play buffers, refused buffers, the
// recording, and the two-stage close with its drain.

#include "tests/voicechanger/TweetleFixture.h"

#include "platform/desktop/TerminationWatcher.h"

#include "tests/support/LittleEndian.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace tweetle::test {
namespace {

std::vector<char> bytesOf(const std::vector<std::int16_t>& samples, std::size_t frames = DuplexLoop::kBlockFrames)
{
    const auto* p = reinterpret_cast<const char*>(samples.data());
    return std::vector<char>(p, p + frames * 2);
}

using platform::TerminationWatcher;
using testsupport::le32;

TEST_F(TweetleTest, StartOpensBothDevicesMutesTheMicrophoneAndQueuesTenBuffers)
{
    shell.desktop = QStringLiteral("/home/ann/Desktop");
    mixer.value = 0;
    MainWindow& w = open();
    pump();
    ASSERT_EQ(w.audioState(), 1);
    DuplexLoop& loop = w.loop();
    EXPECT_TRUE(loop.inputOpen());
    EXPECT_TRUE(loop.outputOpen());
    EXPECT_EQ(loop.recordQueued(), 10);
    EXPECT_EQ(loop.playQueued(), 0);
    EXPECT_EQ(audio.in()->queue.size(), 10u);
    EXPECT_TRUE(audio.in()->running);
    EXPECT_EQ(audio.callCount(Call::InPrepare), 10u);
    EXPECT_EQ(audio.callCount(Call::OutPrepare), 10u);
    const platform::WaveFormat& f = audio.in()->format;
    EXPECT_EQ(f.samplesPerSec, 44100u);
    EXPECT_EQ(f.avgBytesPerSec, 88200u);
    EXPECT_EQ(f.blockAlign, 2u);
    EXPECT_EQ(f.bitsPerSample, 16u);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(audio.out()->format.samplesPerSec, 44100u);
    for (int i = 0; i < DuplexLoop::kBufferCount; ++i) {
        EXPECT_EQ(loop.recordHeader(i).bufferLength, 1024u);
        EXPECT_EQ(loop.playHeader(i).bufferLength, 1024u);
    }
    EXPECT_EQ(mixer.value, 1u);
    EXPECT_EQ(savedMute, 0u);
    EXPECT_EQ(writtenMute, 1u);
    EXPECT_EQ(recordingTarget.path, "/home/ann/Desktop/Tweetle Record.wav");
    EXPECT_EQ(recordingTarget.format.avgBytesPerSec, 88200u);
    EXPECT_FALSE(loop.stopRequested());
    EXPECT_FALSE(loop.closeReady());
    EXPECT_TRUE(boxes.empty());
}

// With one clock for both devices the play queue keeps whatever depth it
// reached; once the engine has settled, what stayed waiting above the cushion
// (3/4 of a block) for a whole window goes to the engine to win back, once
// per window.
TEST_F(TweetleTest, PlayQueueAboveItsCushionForAWindowBecomesTheEnginesTrimBudget)
{
    struct Case {
        int depth;  // blocks waiting at the device when the next one arrives
        std::uint32_t budget;
    } const cases[] = {
        {0, 0},
        {1, DuplexLoop::kBlockFrames / 4},
        {2, 5 * DuplexLoop::kBlockFrames / 4},
        {6, 21 * DuplexLoop::kBlockFrames / 4},
    };
    for (const Case& c : cases) {
        engine.budgets.clear();
        MainWindow& w = open();
        pump();
        for (int k = 0; k < c.depth; ++k)
            feed(block(k));
        for (std::uint32_t k = 0; k < (DuplexLoop::kSettleWindows + 1) * DuplexLoop::kBacklogWindow; ++k) {
            feed(block(k));
            ASSERT_TRUE(audio.completePlay());
            pump();
        }
        // Nothing while the engine settles (the first window also saw the
        // queue filling up).
        std::vector<std::uint32_t> want(DuplexLoop::kSettleWindows, 0);
        want.push_back(c.budget);
        EXPECT_EQ(engine.budgets, want) << c.depth << " blocks deep";
        EXPECT_EQ(w.loop().playQueued(), c.depth) << "nothing was dropped";
        w.close();
        pump();
        EXPECT_TRUE(w.isDestroyed());
        window.reset();
    }
}

TEST_F(TweetleTest, FailedOpensReportAndTouchNothing)
{
    struct Case {
        Call call;
        int audioState;
        const char* text;
        bool outputLeftOpen;
    } const cases[] = {
        {Call::InQuery, -1, "Error initializing microphone", false},
        {Call::OutQuery, -2, "Error initializing sound output", false},
        {Call::OutOpen, -2, "Error initializing sound output", false},
        {Call::InOpen, -1, "Error initializing microphone", true},
    };
    for (const Case& c : cases) {
        boxes.clear();
        quitCodes.clear();
        mixer.log.clear();
        audio.clearFailures();
        audio.failCall(c.call, platform::kBadFormat);
        const unsigned inPrepares = audio.callCount(Call::InPrepare);
        const unsigned outPrepares = audio.callCount(Call::OutPrepare);
        MainWindow& w = open();
        pump();
        EXPECT_EQ(w.audioState(), c.audioState);
        EXPECT_EQ(boxes, (std::vector<Box>{{c.text, "Error"}}));
        EXPECT_EQ(audio.callCount(Call::InPrepare), inPrepares);
        EXPECT_EQ(audio.callCount(Call::OutPrepare), outPrepares);
        EXPECT_FALSE(w.loop().inputOpen());
        EXPECT_EQ(w.loop().outputOpen(), c.outputLeftOpen);
        // The mixer is not touched at the start; the close's check only reads it.
        for (const std::string& entry : mixer.log)
            EXPECT_EQ(entry.rfind("set", 0), std::string::npos) << entry;
        // Closing works at once, the output opened before a failing input included.
        w.close();
        EXPECT_TRUE(w.isDestroyed());
        EXPECT_EQ(quitCodes, std::vector<int>{0});
        window.reset();
        if (c.outputLeftOpen) {
            EXPECT_FALSE(audio.out()->open);  // released when the program ends
        }
    }
}

TEST_F(TweetleTest, EachBlockIsShiftedMeasuredAndPlayedThroughTheRing)
{
    MainWindow& w = open();
    pump();
    DuplexLoop& loop = w.loop();
    std::vector<char> expected;
    for (int k = 0; k < 13; ++k) {
        const auto samples = block(k);
        feed(samples);
        const auto bytes = bytesOf(samples);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(loop.playRing(), (k + 1) % 10);
        EXPECT_EQ(loop.recordQueued(), 10);  // requeued at once
        EXPECT_EQ(loop.playQueued(), 1);
        ASSERT_TRUE(audio.completePlay());
        pump();
        EXPECT_EQ(loop.playQueued(), 0);  // caught up: the output stays open
        EXPECT_TRUE(loop.outputOpen());
    }
    EXPECT_EQ(engine.processCalls, 13);
    EXPECT_EQ(audio.out()->played, expected);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TweetleTest, OnlyTheFramesTheEngineWroteArePlayedMeasuredAndRecorded)
{
    MainWindow& w = open();
    pump();
    w.controls().recordButton->click();
    pump();
    ASSERT_TRUE(w.isRecording());
    ASSERT_EQ(w.controls().recordButton->text(), "Stop");
    DuplexLoop& loop = w.loop();

    // A full block first, so that the ring's buffer 0 holds old samples.
    engine.frameCounts = {512, 0, 300, 512};
    const auto loud = block(1, 20000);
    feed(loud);
    EXPECT_EQ(loop.playRing(), 1);
    const int splitAfterLoud = w.controls().levelBar->split();
    const int peak = w.levelPeak();

    // Nothing written: nothing played, the ring stays, the bar keeps its state.
    feed(block(2));
    EXPECT_EQ(loop.playRing(), 1);
    EXPECT_EQ(loop.playQueued(), 1);
    EXPECT_EQ(w.controls().levelBar->split(), splitAfterLoud);
    EXPECT_EQ(w.levelPeak(), peak);

    // 300 frames: only those are played and recorded.
    const auto part = block(3);
    feed(part);
    EXPECT_EQ(loop.playRing(), 2);
    EXPECT_EQ(loop.playQueued(), 2);
    EXPECT_EQ(loop.playHeader(1).bufferLength, 600u);

    const auto last = block(4);
    feed(last);
    EXPECT_EQ(audio.completeAllPlay(), 3u);
    pump();

    std::vector<char> expected = bytesOf(loud);
    const auto p = bytesOf(part, 300);
    expected.insert(expected.end(), p.begin(), p.end());
    const auto l = bytesOf(last);
    expected.insert(expected.end(), l.begin(), l.end());
    EXPECT_EQ(audio.out()->played, expected);

    w.controls().recordButton->click();
    pump();
    EXPECT_EQ(w.controls().recordButton->text(), "Record");
    const std::vector<std::uint8_t>& file = files.files.at("/home/user/Desktop/Tweetle Record.wav");
    ASSERT_EQ(file.size(), 46 + expected.size());
    EXPECT_EQ(le32(file, 42), expected.size());
    EXPECT_EQ(le32(file, 4), 38 + expected.size());
    EXPECT_EQ(std::memcmp(file.data() + 46, expected.data(), expected.size()), 0);
}

TEST_F(TweetleTest, FailedRecordingWriteEndsTheRecordingButNotTheLoop)
{
    MainWindow& w = open();
    pump();
    files.capacity = 46 + 1024;  // the disk fills after one block
    w.controls().recordButton->click();
    pump();
    ASSERT_TRUE(w.isRecording());
    feed(block(1));
    EXPECT_TRUE(boxes.empty());
    feed(block(2));
    EXPECT_EQ(boxes, (std::vector<Box>{{kRecordingWriteFailedText, kRecordingErrorTitle}}));
    EXPECT_FALSE(w.isRecording());
    EXPECT_EQ(w.controls().recordButton->text(), "Record");
    // The block was still played, and playing goes on.
    EXPECT_EQ(w.loop().playQueued(), 2);
    feed(block(3));
    EXPECT_EQ(w.loop().playQueued(), 3);
    const auto& file = files.files.at("/home/user/Desktop/Tweetle Record.wav");
    EXPECT_EQ(le32(file, 42), 1024u);
    // A new recording can start.
    files.capacity = SIZE_MAX;
    w.controls().recordButton->click();
    pump();
    EXPECT_TRUE(w.isRecording());
}

// A box runs a nested loop in which the devices keep reporting; a block
// handled in there must find the counts as they are.
TEST_F(TweetleTest, BlockHandledInsideAFailureBoxTakesNoQueuedBuffer)
{
    MainWindow& w = open();
    pump();
    w.controls().recordButton->click();
    pump();
    files.capacity = 46 + 9 * 1024;  // the tenth block does not fit
    for (int k = 0; k < 9; ++k)
        feed(block(k));
    ASSERT_EQ(w.loop().playQueued(), 9);
    const auto nested = block(99);
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString& title) {
        boxes.push_back({text, title});
        if (audio.completeRecord(nested.data(), 1024))
            pump();
    });
    feed(block(9));
    EXPECT_EQ(boxes, (std::vector<Box>{{kRecordingWriteFailedText, kRecordingErrorTitle}}));
    EXPECT_EQ(w.loop().playQueued(), 10);
    EXPECT_EQ(engine.processCalls, 10);  // the nested block was dropped
    EXPECT_EQ(w.loop().recordQueued(), 10);
}

// A block handled inside a failure box's nested loop comes after the block
// whose handling showed the box, in the recording and in what is played.
TEST_F(TweetleTest, BlockHandledInsideAFailureBoxKeepsItsPlaceInTheFileAndTheSound)
{
    struct Case {
        const char* name;
        bool refuseWrite;         // the output refuses the second block
        std::size_t capacity;     // bytes the disk holds
        Box box;                  // the box its handling shows
        std::vector<int> played;  // seeds, in order
        std::vector<int> recorded;
    } const cases[] = {
        {"refused write", true, SIZE_MAX, {"Wave out error", "error"}, {0, 2}, {0, 1, 2}},
        {"disk full", false, 46 + 1024, {kRecordingWriteFailedText, kRecordingErrorTitle}, {0, 1, 2}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        audio.clearFailures();
        files = platform::MmioFileDouble{};
        files.capacity = c.capacity;
        MainWindow& w = open();
        pump();
        w.controls().recordButton->click();
        pump();
        ASSERT_TRUE(w.isRecording());
        const int processedBefore = engine.processCalls;
        feed(block(0));
        if (c.refuseWrite)
            audio.failCall(Call::OutWrite, platform::kError);
        const auto nested = block(2);
        platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString& title) {
            boxes.push_back({text, title});
            if (boxes.size() == 1 && audio.completeRecord(nested.data(), 1024))
                pump();
        });
        feed(block(1));
        EXPECT_EQ(boxes, std::vector<Box>{c.box});
        EXPECT_EQ(engine.processCalls - processedBefore, 3);  // the nested block was not dropped
        audio.completeAllPlay();
        pump();
        if (w.isRecording())
            w.controls().recordButton->click();
        pump();

        const auto concat = [](const std::vector<int>& seeds) {
            std::vector<char> bytes;
            for (const int seed : seeds) {
                const auto b = bytesOf(block(seed));
                bytes.insert(bytes.end(), b.begin(), b.end());
            }
            return bytes;
        };
        EXPECT_EQ(audio.out()->played, concat(c.played));
        const std::vector<std::uint8_t>& file = files.files.at("/home/user/Desktop/Tweetle Record.wav");
        const std::vector<char> recorded = concat(c.recorded);
        ASSERT_EQ(file.size(), 46 + recorded.size());
        EXPECT_EQ(std::memcmp(file.data() + 46, recorded.data(), recorded.size()), 0);
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString& title) {
            boxes.push_back({text, title});
        });
    }
}

TEST_F(TweetleTest, BlocksAreDroppedWhileTenPlayBuffersAreQueued)
{
    MainWindow& w = open();
    pump();
    w.controls().recordButton->click();
    pump();
    DuplexLoop& loop = w.loop();
    for (int k = 0; k < 10; ++k)
        feed(block(k));
    EXPECT_EQ(loop.playQueued(), 10);
    EXPECT_EQ(loop.playRing(), 0);
    const int split = w.controls().levelBar->split();

    // The eleventh block is neither processed, measured, recorded nor played,
    // and its record buffer goes straight back to the device.
    feed(block(10, 30000));
    EXPECT_EQ(engine.processCalls, 10);
    EXPECT_EQ(loop.playQueued(), 10);
    EXPECT_EQ(loop.playRing(), 0);
    EXPECT_EQ(loop.recordQueued(), 10);
    EXPECT_EQ(w.controls().levelBar->split(), split);

    // One buffer played: the next block goes to the oldest buffer, 0.
    ASSERT_TRUE(audio.completePlay());
    pump();
    feed(block(11));
    EXPECT_EQ(engine.processCalls, 11);
    EXPECT_EQ(loop.playQueued(), 10);
    EXPECT_EQ(loop.playRing(), 1);

    w.controls().recordButton->click();
    pump();
    const auto& file = files.files.at("/home/user/Desktop/Tweetle Record.wav");
    EXPECT_EQ(le32(file, 42), 11u * 1024u);  // the dropped block is not in it
}

// A refused write leaves its buffer free while the ones around it play; the
// blocks after it must neither overwrite nor queue again a buffer the device
// still holds, which would be heard and refused.
TEST_F(TweetleTest, RefusedWriteNeverHandsOutABufferStillPlaying)
{
    // The seed of each played block of the fixture's ramps, -1 for anything else.
    const auto seedsOf = [](const std::vector<char>& played, int seeds) {
        std::vector<int> found;
        for (std::size_t at = 0; at < played.size(); at += DuplexLoop::kBlockBytes) {
            int match = -1;
            for (int seed = 0; seed < seeds && match < 0; ++seed) {
                const auto b = bytesOf(block(seed));
                if (played.size() - at >= b.size() && std::memcmp(played.data() + at, b.data(), b.size()) == 0)
                    match = seed;
            }
            found.push_back(match);
        }
        return found;
    };
    for (const int queuedBefore : {0, 5, 9}) {
        SCOPED_TRACE(queuedBefore);
        boxes.clear();
        audio.clearFailures();
        MainWindow& w = open();
        pump();
        DuplexLoop& loop = w.loop();
        const int processedBefore = engine.processCalls;
        std::vector<int> expected;
        int seed = 0;
        for (; seed < queuedBefore; ++seed) {
            feed(block(seed));
            expected.push_back(seed);
        }
        audio.failCall(Call::OutWrite, platform::kError);
        feed(block(seed++));
        ASSERT_EQ(loop.playQueued(), queuedBefore);
        // Enough blocks to queue all ten buffers, and one more that is dropped.
        for (int k = 0; k <= DuplexLoop::kBufferCount - queuedBefore; ++k, ++seed) {
            feed(block(seed));
            if (k < DuplexLoop::kBufferCount - queuedBefore)
                expected.push_back(seed);
        }
        EXPECT_EQ(boxes, (std::vector<Box>{{"Wave out error", "error"}}));
        EXPECT_EQ(loop.playQueued(), 10);
        EXPECT_EQ(engine.processCalls - processedBefore, 11);

        // The ring goes on once the oldest buffer has been played.
        ASSERT_TRUE(audio.completePlay());
        pump();
        feed(block(seed));
        expected.push_back(seed++);
        EXPECT_EQ(loop.playQueued(), 10);
        audio.completeAllPlay();
        pump();
        EXPECT_EQ(seedsOf(audio.out()->played, seed), expected);
        EXPECT_EQ(boxes.size(), 1u);
    }
}

TEST_F(TweetleTest, CloseWhileRunningDrainsBothDevicesAndEndsWithoutUserAction)
{
    mixer.value = 0;
    MainWindow& w = open();
    pump();
    w.controls().recordButton->click();
    pump();
    feed(block(1));
    feed(block(2));
    ASSERT_EQ(w.loop().playQueued(), 2);

    // Quitting happens last: the mute is back and the recording finished.
    bool finishedBeforeQuit = false;
    onQuit = [&] { finishedBeforeQuit = mixer.value == 0 && !wavIsOpen() && files.openPaths.empty(); };
    w.close();
    EXPECT_FALSE(w.isDestroyed());  // the first close only stops the devices
    EXPECT_TRUE(w.loop().stopRequested());
    EXPECT_TRUE(w.isVisible());
    pump();
    EXPECT_TRUE(w.loop().closeReady());
    EXPECT_TRUE(w.isDestroyed());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(quitCodes, std::vector<int>{0});
    EXPECT_TRUE(finishedBeforeQuit);
    EXPECT_FALSE(w.loop().inputOpen());
    EXPECT_FALSE(w.loop().outputOpen());
    EXPECT_FALSE(audio.in()->open);
    EXPECT_FALSE(audio.out()->open);
    EXPECT_EQ(w.loop().recordQueued(), 0);
    EXPECT_EQ(w.loop().playQueued(), 0);
    // Record buffers that came back during the drain were not processed.
    EXPECT_EQ(engine.processCalls, 2);
    const auto& file = files.files.at("/home/user/Desktop/Tweetle Record.wav");
    EXPECT_EQ(le32(file, 42), 2u * 1024u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TweetleTest, StopWithNoPlayBufferQueuedClosesAfterTheInputDrain)
{
    MainWindow& w = open();
    pump();
    feed(block(1));
    ASSERT_TRUE(audio.completePlay());
    pump();
    ASSERT_EQ(w.loop().playQueued(), 0);
    w.close();
    pump();
    // No play-done message follows, so the output is still open; the input's
    // drain granted the close.
    EXPECT_TRUE(w.isDestroyed());
    EXPECT_FALSE(w.loop().inputOpen());
    EXPECT_TRUE(w.loop().outputOpen());
    EXPECT_EQ(quitCodes, std::vector<int>{0});
    window.reset();
    EXPECT_FALSE(audio.out()->open);  // released when the program ends
}

TEST_F(TweetleTest, SecondCloseDuringTheDrainDestroysAtOnce)
{
    MainWindow& w = open();
    pump();
    feed(block(1));
    feed(block(2));
    // The output does not hand its buffers back: only the input drains.
    audio.failCall(Call::OutReset, platform::kError, 0, platform::FakeWaveAudio::kForever);
    w.close();
    pump();
    EXPECT_FALSE(w.loop().inputOpen());
    EXPECT_TRUE(w.loop().outputOpen());
    EXPECT_FALSE(w.isDestroyed());
    EXPECT_TRUE(quitCodes.empty());

    w.close();
    EXPECT_TRUE(w.isDestroyed());
    EXPECT_EQ(quitCodes, std::vector<int>{0});
}

TEST_F(TweetleTest, TerminationSignalTakesThePathOfTheClose)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        quitCodes.clear();
        mixer.value = 0;
        MainWindow& w = open();
        pump();
        feed(block(1));
        ASSERT_EQ(mixer.value, 1u);
        TerminationWatcher watcher;
        ASSERT_TRUE(watcher.isActive());
        int received = 0;
        QObject::connect(&watcher, &TerminationWatcher::requested, &w, [&](int s) {
            received = s;
            w.postMessage(WM_CLOSE);
        });
        ASSERT_EQ(std::raise(signalNumber), 0);
        for (int i = 0; i < 50 && !w.isDestroyed(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            pump();
        }
        EXPECT_EQ(received, signalNumber);
        EXPECT_TRUE(w.isDestroyed());
        EXPECT_EQ(quitCodes, std::vector<int>{0});
        EXPECT_FALSE(audio.in()->open);
        EXPECT_FALSE(audio.out()->open);
        EXPECT_EQ(mixer.value, 0u);
    }
}

// A termination request must not wait for the user to dismiss an open box:
// the About box with a message box over it both end, innermost first.
TEST(TerminationRequest, EndsTheOpenModalWindows)
{
    QDialog about;
    QDialog box(&about);
    std::vector<std::string> ended;
    int boxResult = -1;
    QTimer::singleShot(0, &about, [&] {
        QTimer::singleShot(0, &box, [] { platform::closeModalWindows(); });
        // Only if they stay open: ends the test instead of hanging it.
        QTimer::singleShot(5000, &box, [&] {
            box.done(2);
            about.done(2);
        });
        boxResult = box.exec();
        ended.push_back("box");
    });
    const int result = about.exec();
    ended.push_back("about");
    EXPECT_EQ(boxResult, QDialog::Rejected);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(ended, (std::vector<std::string>{"box", "about"}));
    EXPECT_FALSE(about.isVisible());
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Every buffer operation that the device refuses shows its own box with the
// title "error", and the loop goes on; the drain still ends.
TEST_F(TweetleTest, RefusedBuffersAreReportedAndTheDrainStillEnds)
{
    struct Case {
        const char* name;
        Call call;
        unsigned skip;  // calls that behave normally first
        unsigned count;
        std::vector<const char*> texts;
        int recordQueuedRunning;  // after two blocks
        int playQueuedRunning;
    } const cases[] = {
        {"in prepare", Call::InPrepare, 3, 1, {"In Prepare error", "Add buffer error"}, 9, 2},
        {"out prepare", Call::OutPrepare, 0, 1, {"Out Prepare error", "Wave out error"}, 10, 1},
        {"add at start", Call::InAddBuffer, 9, 1, {"Add buffer error"}, 9, 2},
        {"start", Call::InStart, 0, 1, {"Start error"}, 10, 2},
        {"write", Call::OutWrite, 1, 1, {"Wave out error"}, 10, 1},
        {"requeue", Call::InAddBuffer, 10, 1, {"Add buffer error"}, 9, 2},
        {"in unprepare", Call::InUnprepare, 0, 2, {"In UnPrepare error", "In UnPrepare error"}, 10, 2},
        {"out unprepare", Call::OutUnprepare, 9, 1, {"Out UnPrepare error"}, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        quitCodes.clear();
        audio.clearFailures();
        audio.failCall(c.call, platform::kError, c.skip, c.count);
        MainWindow& w = open();
        pump();
        ASSERT_EQ(w.audioState(), 1);
        feed(block(1));
        feed(block(2));
        EXPECT_EQ(w.loop().recordQueued(), c.recordQueuedRunning);
        EXPECT_EQ(w.loop().playQueued(), c.playQueuedRunning);
        w.close();
        pump();
        EXPECT_TRUE(w.isDestroyed());
        EXPECT_EQ(quitCodes, std::vector<int>{0});
        EXPECT_FALSE(audio.in()->open);
        EXPECT_FALSE(audio.out()->open);
        std::vector<Box> expected;
        for (const char* t : c.texts)
            expected.push_back({t, "error"});
        EXPECT_EQ(boxes, expected);
    }
}

TEST_F(TweetleTest, InputThatRunsDryWhileRunningDoesNotCloseTheProgram)
{
    MainWindow& w = open();
    pump();
    // Every requeue refused: the input empties while the loop runs.
    audio.failCall(Call::InAddBuffer, platform::kError, 0, platform::FakeWaveAudio::kForever);
    std::vector<std::int16_t> samples = block(1);
    for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(audio.completeRecord(samples.data(), 1024));
    pump();
    EXPECT_EQ(boxes.size(), 10u);
    EXPECT_EQ(w.loop().recordQueued(), 0);
    EXPECT_FALSE(w.loop().inputOpen());
    ASSERT_EQ(audio.completeAllPlay(), 10u);
    pump();
    EXPECT_FALSE(w.isDestroyed());
    EXPECT_FALSE(w.loop().closeReady());
    // The user's close still works.
    w.close();
    pump();
    EXPECT_TRUE(w.isDestroyed());
}

TEST_F(TweetleTest, CloseEndsAtOnceWhenTheInputNeverHeldABuffer)
{
    for (const Call refused : {Call::InPrepare, Call::InAddBuffer}) {
        SCOPED_TRACE(static_cast<int>(refused));
        quitCodes.clear();
        audio.clearFailures();
        audio.failCall(refused, platform::kError, 0, platform::FakeWaveAudio::kForever);
        MainWindow& w = open();
        pump();
        ASSERT_EQ(w.loop().recordQueued(), 0);
        ASSERT_TRUE(w.loop().inputOpen());
        w.close();
        pump();
        EXPECT_TRUE(w.isDestroyed());
        EXPECT_EQ(quitCodes, std::vector<int>{0});
        window.reset();
    }
}

TEST_F(TweetleTest, ShortRecordBufferIsPaddedWithSilence)
{
    MainWindow& w = open();
    pump();
    feed(block(1, 5000));
    ASSERT_TRUE(audio.completePlay());
    pump();
    // Buffer 1 comes back with 100 bytes after its first turn held a block.
    for (int k = 0; k < 9; ++k) {
        feed(block(2 + k));
        ASSERT_TRUE(audio.completePlay());
        pump();
    }
    const auto shortBlock = block(20, 3000);
    ASSERT_TRUE(audio.completeRecord(shortBlock.data(), 100));
    pump();
    ASSERT_TRUE(audio.completePlay());
    const std::vector<char>& played = audio.out()->played;
    ASSERT_EQ(played.size(), 11u * 1024u);
    const char* last = played.data() + 10 * 1024;
    EXPECT_EQ(std::memcmp(last, shortBlock.data(), 100), 0);
    EXPECT_TRUE(std::all_of(last + 100, last + 1024, [](char b) { return b == 0; }));
    (void)w;
}

}  // namespace
}  // namespace tweetle::test
