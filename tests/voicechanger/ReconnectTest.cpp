// The window when its devices go away and come back: the sound server lost
// and back, a device in use unplugged, and the device lists kept up to date.
// All on the audio test double; the loop's retries run on its timer, so the
// cases run the event loop until what they wait for happened.

#include "tests/voicechanger/TweetleFixture.h"

#include "tests/support/EventWait.h"
#include "tests/support/LittleEndian.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstring>

namespace tweetle::test {
namespace {

using testsupport::le32;

using testsupport::runUntil;

class TweetleReconnect : public TweetleTest {
protected:
    // The window running on the double's devices, recording.
    MainWindow& running()
    {
        MainWindow& w = open();
        pump();
        EXPECT_EQ(w.audioState(), 1);
        w.controls().recordButton->click();
        pump();
        EXPECT_TRUE(w.isRecording());
        for (int seed = 1; seed <= 3; ++seed)
            feed(block(seed));
        return w;
    }

    const std::vector<std::uint8_t>& recording() const
    {
        return files.files.at("/home/user/Desktop/Tweetle Record.wav");
    }

    // Devices the cases plug in and out, by their server names.
    const platform::DeviceCaps speaker{"Speaker", platform::kAllStandardFormats, "speaker"};
    const platform::DeviceCaps usb{"USB Speaker", platform::kAllStandardFormats, "usb"};
    const platform::DeviceCaps mic{"Microphone", platform::kAllStandardFormats, "mic"};
    const platform::DeviceCaps headset{"Headset", platform::kAllStandardFormats, "headset"};
    const platform::DeviceCaps webcam{"Webcam", platform::kAllStandardFormats, "webcam"};
};

TEST_F(TweetleReconnect, LostServerIsToldOnceFinishesTheRecordingAndTheLoopRunsAgainWhenItIsBack)
{
    MainWindow& w = running();
    DuplexLoop& loop = w.loop();
    const platform::FakeWaveAudio::Device* oldIn = audio.in();
    const unsigned opensBefore = audio.callCount(Call::InOpen);

    audio.loseDevices();
    pump();
    EXPECT_EQ(boxes.size(), 1u) << "one box for the loss, not one per refused buffer";
    EXPECT_TRUE(loop.recovering());
    EXPECT_FALSE(loop.inputOpen());
    EXPECT_FALSE(loop.outputOpen());
    EXPECT_EQ(loop.recordQueued(), 0);
    EXPECT_EQ(loop.playQueued(), 0);
    EXPECT_TRUE(w.controls().status->isVisibleTo(&w));
    EXPECT_FALSE(w.isRecording()) << "the recording ends with the sound";
    EXPECT_EQ(w.controls().recordButton->text(), "Record");
    // The three played blocks and, as for any refused write, the block the
    // gone output refused; finished with its sizes.
    const auto& file = recording();
    ASSERT_EQ(file.size(), 46u + 4u * DuplexLoop::kBlockBytes);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(le32(file, 42), file.size() - 46);
    EXPECT_TRUE(files.openPaths.empty());

    // While nobody answers the loop asks again and again, and opens nothing.
    ASSERT_TRUE(runUntil([&] { return audio.serverAsks() >= 3; }));
    EXPECT_EQ(audio.callCount(Call::InOpen), opensBefore);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(w.isDestroyed());

    audio.restoreServer();
    ASSERT_TRUE(runUntil([&] { return !loop.recovering(); })) << "the loop did not come back";
    EXPECT_FALSE(w.controls().status->isVisibleTo(&w));
    ASSERT_NE(audio.in(), oldIn) << "opened anew";
    EXPECT_TRUE(audio.in()->open);
    EXPECT_TRUE(audio.in()->running) << "recording started without the user";
    EXPECT_TRUE(audio.out()->open);
    EXPECT_EQ(loop.recordQueued(), DuplexLoop::kBufferCount);
    const auto again = block(9);
    feed(again);
    EXPECT_EQ(loop.playQueued(), 1);
    ASSERT_TRUE(audio.completePlay());
    pump();
    std::vector<char> expected(DuplexLoop::kBlockBytes);
    std::memcpy(expected.data(), again.data(), expected.size());
    EXPECT_EQ(audio.out()->played, expected);
    EXPECT_EQ(loop.recoveries(), 1);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(recording().size(), 46u + 4u * DuplexLoop::kBlockBytes) << "the finished file stays as it was";

    // And it closes as ever.
    w.close();
    pump();
    EXPECT_TRUE(w.isDestroyed());
}

// Nobody answers the loss box while the server comes and goes again and
// again: the later losses show in the status line alone, so boxes do not pile
// up one inside the other; once the box is answered the loop runs on with its
// ten record buffers, none of them queued twice.
TEST_F(TweetleReconnect, LossesWhileTheLossBoxWaitsOpenNoOtherBox)
{
    MainWindow& w = running();
    DuplexLoop& loop = w.loop();
    int open = 0;
    int deepest = 0;
    bool cycled = false;
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString& title) {
        boxes.push_back({text, title});
        deepest = std::max(deepest, ++open);
        if (!cycled) {
            cycled = true;
            for (int i = 0; i < 3; ++i) {
                audio.restoreServer();
                EXPECT_TRUE(runUntil([&] { return !loop.recovering(); }));
                EXPECT_FALSE(w.controls().status->isVisibleTo(&w));
                audio.loseDevices();
                pump();
                EXPECT_TRUE(loop.recovering());
                EXPECT_TRUE(w.controls().status->isVisibleTo(&w));
            }
            audio.restoreServer();
            EXPECT_TRUE(runUntil([&] { return !loop.recovering(); }));
        }
        --open;
    });
    audio.loseDevices();
    pump();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(boxes, (std::vector<Box>{{"Wave out error", "error"}}));
    EXPECT_EQ(loop.recoveries(), 4);
    ASSERT_FALSE(loop.recovering());
    EXPECT_EQ(loop.recordQueued(), DuplexLoop::kBufferCount) << "the answered box's handler queued one again";
    EXPECT_EQ(audio.in()->queue.size(), static_cast<std::size_t>(DuplexLoop::kBufferCount));
    feed(block(9));
    EXPECT_EQ(loop.playQueued(), 1) << "playing again";
    EXPECT_EQ(boxes.size(), 1u);
    w.close();
    pump();
    audio.completeAllPlay();
    pump();
    EXPECT_TRUE(w.isDestroyed());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(TweetleReconnect, CloseWhileWaitingForTheServerGoesAtOnceAndStopsAsking)
{
    MainWindow& w = running();
    audio.loseDevices();
    pump();
    ASSERT_TRUE(w.loop().recovering());
    w.close();
    pump();
    EXPECT_TRUE(w.isDestroyed());
    EXPECT_EQ(quitCodes, std::vector<int>{0});
    const unsigned asks = audio.serverAsks();
    audio.restoreServer();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3 * live::LiveLoop::kLongestRetryMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(audio.serverAsks(), asks);
    EXPECT_EQ(audio.callCount(Call::InOpen), 1u) << "nothing opened after the close";
}

TEST_F(TweetleReconnect, UnpluggedOutputMovesTheLoopToTheDefaultAndAChosenOneIsKeptByName)
{
    struct Case {
        const char* label;
        bool chooseSecond;         // the user picks "USB Speaker" before Start
        const char* expectedName;  // what the loop plays to after the unplug of...
        const char* unplugged;     // ...this device
    };
    const Case cases[] = {
        {"chosen device unplugged: the default", true, "speaker", "usb"},
        {"default unplugged: the new default", false, "usb", "speaker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        audio.setOutDevices({speaker, usb});
        MainWindow& w = open();
        pump();
        QComboBox* outputs = w.controls().outputList;
        if (c.chooseSecond) {
            outputs->setCurrentIndex(1);
            emit outputs->activated(1);
        }
        w.command(w.controls().startButton);
        pump();
        ASSERT_EQ(w.audioState(), 1);
        feed(block(1));

        // The device goes; the list without it.
        const bool usbGoes = std::strcmp(c.unplugged, "usb") == 0;
        audio.setOutDevices({usbGoes ? speaker : usb});
        audio.loseDevice(audio.out());
        pump();
        // The next block finds the output gone.
        feed(block(2));
        EXPECT_TRUE(w.loop().recovering());
        ASSERT_TRUE(runUntil([&] { return !w.loop().recovering(); }));
        platform::DeviceCaps caps;
        ASSERT_EQ(audio.outDeviceCaps(audio.out()->id, caps), platform::kNoError);
        EXPECT_EQ(caps.name, c.expectedName);
        EXPECT_EQ(outputs->count(), 1);
        EXPECT_TRUE(audio.in()->running);
        feed(block(3));
        EXPECT_EQ(w.loop().playQueued(), 1) << "playing on the new device";
        EXPECT_EQ(boxes.size(), 1u);
        window.reset();
        boxes.clear();
    }
}

TEST_F(TweetleReconnect, ServerBackWithTheChosenDeviceReopensThatOneByName)
{
    audio.setInDevices({mic, headset});
    MainWindow& w = open();
    pump();
    QComboBox* inputs = w.controls().inputList;
    inputs->setCurrentIndex(1);
    emit inputs->activated(1);
    w.command(w.controls().startButton);
    pump();
    ASSERT_EQ(w.audioState(), 1);

    audio.loseDevices();
    pump();
    // The server comes back listing the headset first.
    audio.setInDevices({headset, mic});
    audio.restoreServer();
    ASSERT_TRUE(runUntil([&] { return !w.loop().recovering(); }));
    EXPECT_EQ(audio.in()->id, 0u) << "the headset, now at its new place";
    EXPECT_EQ(inputs->currentText(), "Headset");
}

TEST_F(TweetleReconnect, DeviceListsFollowDevicesThatComeAndGoKeepingTheChosenOne)
{
    audio.setInDevices({mic, headset});
    MainWindow& w = open();
    pump();
    QComboBox* inputs = w.controls().inputList;
    const auto texts = [inputs] {
        QStringList t;
        for (int i = 0; i < inputs->count(); ++i)
            t << inputs->itemText(i);
        return t.join(',');
    };

    // Nothing chosen: the first entry, the default, stays selected.
    audio.setInDevices({headset, mic, webcam});
    audio.announceDevices();
    EXPECT_EQ(texts(), "Headset,Microphone,Webcam");
    EXPECT_EQ(inputs->currentText(), "Headset");

    inputs->setCurrentIndex(1);
    emit inputs->activated(1);
    struct Step {
        std::vector<platform::DeviceCaps> devices;
        const char* list;
        const char* selected;
    };
    const Step steps[] = {
        {{webcam, headset, mic}, "Webcam,Headset,Microphone", "Microphone"},  // kept where it went
        {{webcam, mic}, "Webcam,Microphone", "Microphone"},
        {{webcam, headset}, "Webcam,Headset", "Webcam"},  // gone: the default
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.list);
        audio.setInDevices(step.devices);
        audio.announceDevices();
        EXPECT_EQ(texts(), step.list);
        EXPECT_EQ(inputs->currentText(), step.selected);
    }
    EXPECT_EQ(w.audioState(), 0) << "nothing starts by itself";
    EXPECT_TRUE(boxes.empty());
}

// A new default moves a running loop where the user chose no device; a
// chosen device keeps it.
TEST_F(TweetleReconnect, RunningLoopFollowsTheDesktopsDefaultOutputOnlyWhereNoneWasChosen)
{
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "speaker chosen" : "nothing chosen");
        audio.setOutDevices({speaker, usb});
        MainWindow& w = open();
        pump();
        QComboBox* outputs = w.controls().outputList;
        if (chosen)
            emit outputs->activated(0);
        w.command(w.controls().startButton);
        pump();
        ASSERT_EQ(w.audioState(), 1);
        feed(block(1));
        const platform::FakeWaveAudio::Device* before = audio.out();
        const unsigned opens = audio.callCount(Call::OutOpen);

        audio.setOutDevices({usb, speaker});  // the desktop's default is now the USB speaker
        audio.announceDevices();
        pump();
        ASSERT_TRUE(runUntil([&] { return !w.loop().recovering(); }));
        if (chosen) {
            // Its id now names the USB speaker: the device itself must stay.
            EXPECT_EQ(audio.out(), before) << "stays on the chosen speaker";
            EXPECT_EQ(outputs->currentText(), "Speaker");
        } else {
            platform::DeviceCaps caps;
            ASSERT_EQ(audio.outDeviceCaps(audio.out()->id, caps), platform::kNoError);
            EXPECT_EQ(caps.name, "usb");
        }
        EXPECT_EQ(audio.callCount(Call::OutOpen), chosen ? opens : opens + 1);
        EXPECT_TRUE(audio.in()->running);
        feed(block(2));
        EXPECT_EQ(w.loop().playQueued(), chosen ? 2 : 1);
        EXPECT_TRUE(boxes.empty()) << "a move is no failure";
        EXPECT_FALSE(w.controls().status->isVisibleTo(&w));
        EXPECT_EQ(w.loop().recoveries(), 0);
        window.reset();
    }
}

}  // namespace
}  // namespace tweetle::test
