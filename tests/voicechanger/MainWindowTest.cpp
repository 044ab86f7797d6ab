// The window: layout, device lists, automatic start, command dispatch, pitch,
// level bar, painting and the service buttons, through the test doubles.

#include "tests/voicechanger/TweetleFixture.h"

#include "voicechanger/Strings.h"
#include "tests/support/ServerRun.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace tweetle::test {
namespace {

using platform::DeviceCaps;
using platform::WAVE_FORMAT_4M16;

// Opens the main window on scripted doubles for the audio devices, engine, mixer, shell, files and
// message boxes, and checks what user actions leave behind in the window and in those doubles.
// Devices, pitch range and desktop path are set before open(), because the window uses them while
// it is being created. Work the window posts to itself, such as the automatic start, waits for
// pump(), while command() acts at once. With the fixture's own devices the loop starts by itself
// at the first pump(), so tests that need an idle window offer two microphones. Table-driven tests
// open a new window per case while the doubles live on.
TEST_F(TweetleTest, ControlsSitAtTheirPlacesWithTheirTexts)
{
    // Two microphones leave a choice open, so the window stays in its layout from before the
    // start: Start button shown, pitch controls and level bar hidden.
    audio.setInDevices({{"Mic A", WAVE_FORMAT_4M16}, {"Mic B", WAVE_FORMAT_4M16}});
    MainWindow& w = open();
    const MainWindow::Controls& c = w.controls();
    struct Case {
        QWidget* control;
        QString text;
        QRect place;
        bool visible;
    } const cases[] = {
        {c.headline, "Plug in your microphone and listen to your tweetle!", {5, 5, 550, 20}, true},
        {c.pitchDown, "<", {200, 60, 30, 20}, false},
        {c.pitchLabel, "Pitch: 6", {235, 62, 70, 20}, false},
        {c.pitchUp, ">", {315, 60, 20, 20}, false},
        {c.homepageCaption, "Go to homepage for more great software!", {5, 130, 363, 20}, true},
        {c.homepageButton, homepageAddress, {370, 130, 250, 20}, true},
        {c.recommendCaption, "Recommend Tweetle to a friend", {5, 160, 350, 20}, true},
        {c.mailButton, "Mail to friend", {370, 160, 250, 20}, true},
        {c.recordCaption, "Save a recording on desktop", {5, 190, 350, 20}, true},
        {c.recordButton, "Record", {370, 190, 250, 20}, true},
        {c.inputLabel, "Microphone Source", {25, 53, 150, 20}, true},
        {c.outputLabel, "Sound Output", {25, 83, 150, 20}, true},
        {c.startButton, "Start!", {460, 54, 55, 40}, true},
        {c.levelBar, "", {200, 90, 135, 20}, false},
        {c.installCaption, "Copy Tweetle to Desktop", {5, 220, 350, 20}, true},
        {c.installButton, "Install on Dektop", {370, 220, 250, 20}, true},
    };
    for (const Case& k : cases) {
        ASSERT_NE(k.control, nullptr) << k.text.toStdString();
        QString text;
        // The level bar is neither a label nor a push button, so both casts fail, the text stays
        // empty and matches its table entry.
        if (auto* l = qobject_cast<QLabel*>(k.control))
            text = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(k.control))
            text = b->text();
        EXPECT_EQ(text, k.text);
        EXPECT_EQ(k.control->geometry(), k.place) << k.text.toStdString();
        EXPECT_EQ(k.control->isVisible(), k.visible) << k.text.toStdString();
    }
    for (QComboBox* list : {c.inputList, c.outputList}) {
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(list->x(), 180);
        EXPECT_EQ(list->width(), 250);
    }
    EXPECT_EQ(c.inputList->y(), 50);
    EXPECT_EQ(c.outputList->y(), 80);

    EXPECT_EQ(w.windowTitle(), loadString(IDS_APP_TITLE));
    EXPECT_EQ(w.objectName(), "TWEETLE");
    // In Qt, size() excludes the window frame, so the frame's share is taken off the full window
    // measures.
    EXPECT_EQ(w.size(), QSize(kWindowWidth - kFrameWidth, kWindowHeight - kFrameHeight));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(TweetleTest, StringTableHoldsTheProgramsTexts)
{
    EXPECT_EQ(loadString(IDS_CLASS_NAME), "TWEETLE");
    EXPECT_EQ(loadString(IDS_HOMEPAGE_ADDRESS), homepageAddress);
    EXPECT_EQ(loadString(IDS_RECOMMENDATION_TEXT), recommendationText);
    EXPECT_TRUE(loadString(IDS_APP_TITLE).contains("Tweetle"));
    EXPECT_TRUE(loadString(104).isEmpty());
    EXPECT_TRUE(loadString(122).isEmpty());
}

// The window brings a starting pitch outside the range to the nearest end before showing it: 200
// appears as 47 and -200 as -85. The engine is given that corrected value, not the one passed to
// open().
TEST_F(TweetleTest, StartingPitchIsShownAndGivenToTheEngineAfterItsSetUp)
{
    struct Case {
        int pitch;
        const char* label;
    } const cases[] = {{kDefaultPitch, "Pitch: 6"}, {-3, "Pitch: -3"}, {200, "Pitch: 47"}, {-200, "Pitch: -85"}};
    for (const Case& c : cases) {
        // The engine double outlives each window, so its log is emptied to count just the four
        // calls of the next open().
        engine.calls.clear();
        MainWindow& w = open({c.pitch, QStringLiteral("/opt/tweetle")});
        EXPECT_EQ(w.controls().pitchLabel->text(), c.label);
        ASSERT_EQ(engine.calls.size(), 4u);
        EXPECT_EQ(engine.calls[0], "channels 1");
        EXPECT_EQ(engine.calls[1], "rate 44100");
        EXPECT_EQ(engine.calls[2], "block 1024");
        // The pitch comes last, once channels, rate and block size are set.
        EXPECT_EQ(engine.calls[3], "semitones " + std::to_string(w.pitchSemitones()));
    }
}

// A device is offered when its format bits include WAVE_FORMAT_4M16. Further bits do no harm, as
// with Mic B, but a device that has just the stereo or the eight-bit format is left out.
TEST_F(TweetleTest, DeviceListsOfferOnlyDevicesWithTheLoopsFormat)
{
    audio.setInDevices({{"Eight-bit only", platform::WAVE_FORMAT_1M08}, {"Mic A", WAVE_FORMAT_4M16},
        {"Mic B", WAVE_FORMAT_4M16 | platform::WAVE_FORMAT_4S16}});
    audio.setOutDevices({{"Speaker", platform::kAllStandardFormats}, {"Stereo only", platform::WAVE_FORMAT_4S16}});
    MainWindow& w = open();
    QComboBox* in = w.controls().inputList;
    ASSERT_EQ(in->count(), 2);
    EXPECT_EQ(in->itemText(0), "Mic A");
    EXPECT_EQ(in->itemText(1), "Mic B");
    EXPECT_EQ(in->currentIndex(), 0);
    EXPECT_EQ(w.controls().outputList->count(), 1);

    // The id attached to the chosen entry opens the device.
    in->setCurrentIndex(1);
    // command() handles the button within the call, so the devices can be examined without a
    // pump().
    w.command(w.controls().startButton);
    ASSERT_NE(audio.in(), nullptr);
    // Mic B is entry 1 of the list but device 2, because the device left out of the list still
    // holds number 0. Using the list index as the device number would open Mic A instead.
    EXPECT_EQ(audio.in()->id, 2u);
    EXPECT_EQ(audio.out()->id, 0u);
}

// Two entries in either list hold the start back. One entry in each, or an empty microphone list,
// lets the window start without a click.
TEST_F(TweetleTest, StartsByItselfOnlyWhenThereIsNoChoice)
{
    const DeviceCaps mic{"Mic", WAVE_FORMAT_4M16};
    const DeviceCaps spk{"Speaker", WAVE_FORMAT_4M16};
    struct Case {
        std::vector<DeviceCaps> inputs;
        std::vector<DeviceCaps> outputs;
        bool starts;
        int audioState;
    } const cases[] = {
        {{mic}, {spk}, true, 1}, {{mic, mic}, {spk}, false, 0}, {{mic}, {spk, spk}, false, 0},
        {{}, {spk}, true, -1},  // nothing offered: device 0 is tried and is missing
    };
    for (const Case& c : cases) {
        audio.setInDevices(c.inputs);
        audio.setOutDevices(c.outputs);
        // Message boxes collect across cases, so a box from an earlier case would otherwise be
        // counted against this one.
        boxes.clear();
        MainWindow& w = open();
        EXPECT_EQ(w.audioState(), 0);  // not during creation...
        pump();                        // ...but once the loop runs
        EXPECT_EQ(w.audioState(), c.audioState);
        // The layout follows the attempt to start, not its success: with no microphone the state
        // ends at -1, yet the Start button is gone and the pitch label is shown.
        EXPECT_EQ(w.controls().startButton->isVisible(), !c.starts);
        EXPECT_EQ(w.controls().pitchLabel->isVisible(), c.starts);
        if (c.audioState == -1)
            EXPECT_EQ(boxes, (std::vector<Box>{{"Error initializing microphone", "Error"}}));
        else
            EXPECT_TRUE(boxes.empty());
    }
}

// The whole path has to equal the desktop folder plus /TWEETLE.EXE, letter case aside. The same
// folder with the name tweetle, or the right name one folder deeper, does not count as the desktop
// copy.
TEST_F(TweetleTest, DesktopCopyIsRecognisedWhateverTheLetterCase)
{
    shell.desktop = QStringLiteral("/home/ann/Desktop");
    struct Case {
        const char* modulePath;
        bool fromDesktop;
    } const cases[] = {
        {"/home/ann/Desktop/TWEETLE.EXE", true},
        {"/home/ann/Desktop/Tweetle.exe", true},
        {"/HOME/Ann/desktop/tWeEtLe.ExE", true},
        {"/home/ann/Desktop/tweetle", false},
        {"/home/ann/Desktop/sub/TWEETLE.EXE", false},
        {"/usr/bin/tweetle", false},
    };
    for (const Case& c : cases) {
        MainWindow& w = open({kDefaultPitch, QString::fromUtf8(c.modulePath)});
        EXPECT_EQ(w.runsFromDesktop(), c.fromDesktop) << c.modulePath;
        // A desktop copy has no install row, so its window is shorter.
        const int height = c.fromDesktop ? kDesktopCopyWindowHeight : kWindowHeight;
        EXPECT_EQ(w.height(), height - kFrameHeight) << c.modulePath;
        // In the desktop copy the install controls are not created at all, rather than hidden, so
        // code that uses these two pointers has to allow for null.
        EXPECT_EQ(w.controls().installButton != nullptr, !c.fromDesktop) << c.modulePath;
        EXPECT_EQ(w.controls().installCaption != nullptr, !c.fromDesktop) << c.modulePath;
        // The paths keep their real case.
        EXPECT_EQ(w.modulePath(), c.modulePath);
        EXPECT_EQ(w.desktopCopyPath(), "/home/ann/Desktop/TWEETLE.EXE");
    }
}

// A desktop folder reached through a symbolic link (a synced or moved
// folder): the running program's path names the link's target.
TEST_F(TweetleTest, DesktopCopyIsRecognisedBehindALinkedDesktop)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary folder may itself lie behind a link, so its path is resolved first. The module
    // paths built from it then name the final target, as a running program's path would.
    const QString real = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/Sync/Desktop");
    // Just the folder is created, with no program file in it, so the recognition has to work from
    // the folder and the file name without finding TWEETLE.EXE on disk.
    ASSERT_TRUE(QDir().mkpath(real));
    const QString link = home.path() + QStringLiteral("/Desktop");
    ASSERT_TRUE(QFile::link(real, link));
    shell.desktop = link;
    struct Case {
        QString modulePath;
        bool fromDesktop;
    } const cases[] = {
        {real + QStringLiteral("/TWEETLE.EXE"), true},
        {real + QStringLiteral("/Tweetle.exe"), true},
        {real + QStringLiteral("/tweetle"), false},
        {QStringLiteral("/usr/bin/tweetle"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modulePath.toStdString());
        MainWindow& w = open({kDefaultPitch, c.modulePath});
        EXPECT_EQ(w.runsFromDesktop(), c.fromDesktop);
        const int height = c.fromDesktop ? kDesktopCopyWindowHeight : kWindowHeight;
        EXPECT_EQ(w.height(), height - kFrameHeight);
        EXPECT_EQ(w.controls().installButton != nullptr, !c.fromDesktop);
        // The copy still goes where the user's desktop path says.
        EXPECT_EQ(w.desktopCopyPath(), link + QStringLiteral("/TWEETLE.EXE"));
    }
}

TEST_F(TweetleTest, InstallCopiesTheRealProgramFileAfterTheClick)
{
    shell.desktop = QStringLiteral("/home/ann/Desktop");
    MainWindow& w = open({kDefaultPitch, QStringLiteral("/opt/Tweetle/bin/tweetle")});
    w.controls().installButton->click();
    EXPECT_TRUE(shell.copies.empty());  // posted, not done within the click
    pump();
    ASSERT_EQ(shell.copies.size(), 1u);
    // The source is the running program's own path. The target name is fixed, so a program called
    // tweetle still arrives on the desktop as TWEETLE.EXE.
    EXPECT_EQ(shell.copies[0].first, "/opt/Tweetle/bin/tweetle");
    EXPECT_EQ(shell.copies[0].second, "/home/ann/Desktop/TWEETLE.EXE");
}

TEST_F(TweetleTest, MailAndHomepageButtonsStartTheDesktopsHelpers)
{
    MainWindow& w = open();
    w.controls().mailButton->click();
    w.controls().homepageButton->click();
    EXPECT_TRUE(shell.started.empty());
    pump();
    // Both clicks are handled in the order they were made, so the mail helper is entry 0 and the
    // browser helper entry 1.
    ASSERT_EQ(shell.started.size(), 2u);
    EXPECT_EQ(shell.started[0].program, "/usr/bin/xdg-email");
    // On a string list, contains() compares whole entries, so the subject and the recommendation
    // text must each be passed as an argument of their own.
    EXPECT_TRUE(shell.started[0].arguments.contains("Tweetle"));
    EXPECT_TRUE(shell.started[0].arguments.contains(QString::fromUtf8(recommendationText)));
    EXPECT_EQ(shell.started[1].program, "/usr/bin/xdg-open");
    EXPECT_EQ(shell.started[1].arguments, QStringList{homepageAddress});
}

TEST_F(TweetleTest, CommandWithoutASourceControlDoesNothing)
{
    shell.desktop = QStringLiteral("/home/ann/Desktop");
    // The second path makes the window a desktop copy, whose installButton is null. A handler that
    // merely compared the source with its buttons would take a null source for that button and
    // start a copy.
    for (const char* path : {"/usr/bin/tweetle", "/home/ann/Desktop/TWEETLE.EXE"}) {
        audio.setInDevices({{"A", WAVE_FORMAT_4M16}, {"B", WAVE_FORMAT_4M16}});  // no automatic start
        MainWindow& w = open({kDefaultPitch, QString::fromUtf8(path)});
        pump();
        // The posted message carries this pointer, so the object has to live until the pump()
        // below has delivered it.
        QObject stranger;
        w.command(nullptr);
        w.postMessage(WM_COMMAND, nullptr);
        w.postMessage(WM_COMMAND, &stranger);
        w.command(w.controls().inputList);  // a control that is no button
        pump();
        EXPECT_EQ(w.audioState(), 0) << path;
        EXPECT_EQ(w.pitchSemitones(), kDefaultPitch) << path;
        EXPECT_EQ(w.controls().recordButton->text(), "Record") << path;
        EXPECT_TRUE(w.controls().startButton->isVisible()) << path;
        EXPECT_TRUE(shell.copies.empty()) << path;
        EXPECT_TRUE(shell.started.empty()) << path;
        EXPECT_TRUE(boxes.empty()) << path;
    }
}

// The context menu's two voices: the current one checked, one at a time;
// picking one hands it over and brings the pitch into the new engine's range.
TEST_F(TweetleTest, ContextMenuOffersBothVoicesAndKeepsThePitchInRange)
{
    struct Case {
        Voice current;
        int start;
        Voice picked;
        int expected;
    } const cases[] = {
        {Voice::Classic, 20, Voice::Natural, 12},
        {Voice::Classic, -30, Voice::Natural, -12},
        {Voice::Classic, 5, Voice::Natural, 5},
        {Voice::Natural, 12, Voice::Classic, 12},
    };
    for (const Case& c : cases) {
        // Stands in for swapping the engine: the natural voice allows -12 to 12 semitones, the
        // classic one the program's full range.
        const auto range = [this](Voice v) {
            engine.lowest = v == Voice::Natural ? -12 : kPitchMin;
            engine.highest = v == Voice::Natural ? 12 : kPitchMax;
        };
        // The range has to be in place before open(), which already fits the starting pitch into
        // it.
        range(c.current);
        MainWindow& w = open({c.start, QStringLiteral("/opt/tweetle")});
        std::vector<Voice> chosen;
        w.offerVoices(c.current, [&](Voice v) {
            chosen.push_back(v);
            // The callback changes the range before the window checks its pitch again. With 20
            // semitones and a switch to the natural voice, the window then finds 12 as the upper
            // end and moves to 12. If the check came first, 20 would still pass.
            range(v);
        });
        pump();
        QAction* classic = w.controls().classicVoice;
        QAction* natural = w.controls().naturalVoice;
        ASSERT_NE(classic, nullptr);
        ASSERT_NE(natural, nullptr);
        EXPECT_EQ(classic->text(), QStringLiteral("Classic Voice"));
        EXPECT_EQ(natural->text(), QStringLiteral("Natural Voice"));
        // With this policy Qt builds the context menu from the widget's own actions, so their
        // order in actions() is the order in the menu.
        EXPECT_EQ(w.contextMenuPolicy(), Qt::ActionsContextMenu);
        ASSERT_GE(w.actions().size(), 2);
        EXPECT_EQ(w.actions()[0], classic);
        EXPECT_EQ(w.actions()[1], natural);
        EXPECT_EQ(classic->isChecked(), c.current == Voice::Classic);
        EXPECT_EQ(natural->isChecked(), c.current == Voice::Natural);
        (c.picked == Voice::Natural ? natural : classic)->trigger();
        EXPECT_EQ(chosen, std::vector<Voice>{c.picked});
        EXPECT_EQ(classic->isChecked(), c.picked == Voice::Classic);
        EXPECT_EQ(natural->isChecked(), c.picked == Voice::Natural);
        // Going to the wider range leaves the pitch alone: 12 under the natural voice stays 12
        // under the classic one.
        EXPECT_EQ(w.pitchSemitones(), c.expected);
        EXPECT_EQ(w.controls().pitchLabel->text(), QStringLiteral("Pitch: %1").arg(c.expected));
        EXPECT_EQ(engine.semitones, c.expected);
    }
}

// A change of voice while the loop runs closes it and opens the voice's own
// loop on the same devices: small blocks for the natural voice, the program's
// for the classic one. What the old devices hand back on their way out is not
// taken for the new loop's buffers; the recording and the microphone line go on.
TEST_F(TweetleTest, AChangeOfVoiceWhileRunningReopensTheLoopWithTheVoicesBlocks)
{
    MainWindow& w = open();
    // The flag set here decides the block size of the loop that the window opens next.
    w.offerVoices(Voice::Classic, [this](Voice v) { engine.wantsLowDelay = v == Voice::Natural; });
    pump();
    ASSERT_EQ(w.audioState(), DuplexLoop::kOpened);
    ASSERT_EQ(w.loop().blockBytes(), DuplexLoop::kBlockBytes);
    w.postMessage(WMU_RECORD_START);
    pump();
    ASSERT_TRUE(w.isRecording());
    // Two blocks are fed and none is completed, so the output still holds two buffers when the
    // first change of voice closes it.
    feed(block(1));
    feed(block(2));
    ASSERT_EQ(w.loop().playQueued(), 2);
    // Copied after the start, so that a mixer call made by either change of voice shows up as a
    // difference at the end.
    const auto mixerLog = mixer.log;
    live::OutputGate gate;  // mute and push-to-talk, which the remote control holds
    w.loop().setOutputGate(&gate);

    struct Step {
        Voice picked;
        std::uint32_t bytes;
        // The low-delay block size requested from the devices. The classic loop makes no such
        // request, which leaves 0 there.
        std::uint32_t deviceBlock;
    } const steps[] = {
        {Voice::Natural, DuplexLoop::kLowDelayBlockBytes, DuplexLoop::kLowDelayBlockBytes},
        {Voice::Classic, DuplexLoop::kBlockBytes, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        // The old devices are examined after the switch, which relies on the fake keeping closed
        // devices in memory.
        const platform::FakeWaveAudio::Device* oldIn = audio.in();
        const platform::FakeWaveAudio::Device* oldOut = audio.out();
        (step.picked == Voice::Natural ? w.controls().naturalVoice : w.controls().classicVoice)->trigger();
        pump();
        EXPECT_FALSE(oldIn->open);
        EXPECT_FALSE(oldOut->open);
        ASSERT_NE(audio.in(), oldIn);
        EXPECT_TRUE(audio.in()->open);
        EXPECT_TRUE(audio.out()->open);
        EXPECT_EQ(audio.in()->lowDelayBlock, step.deviceBlock);
        EXPECT_EQ(audio.out()->lowDelayBlock, step.deviceBlock);
        EXPECT_EQ(w.audioState(), DuplexLoop::kOpened);
        EXPECT_EQ(w.loop().blockBytes(), step.bytes);
        EXPECT_EQ(w.loop().outputGate(), &gate);
        ASSERT_GE(engine.calls.size(), 2u);
        // A reopened loop gives the engine its new block size first and the pitch after it, the
        // same order as at creation.
        EXPECT_EQ(engine.calls[engine.calls.size() - 2], "block " + std::to_string(step.bytes));
        EXPECT_EQ(engine.calls.back(), "semitones 6");
        // Buffers returned by the closed devices may still arrive as messages. Counting one of
        // them here would disturb the full set of record buffers or the empty play queue.
        EXPECT_EQ(w.loop().recordQueued(), DuplexLoop::kBufferCount);
        EXPECT_EQ(w.loop().playQueued(), 0);
        // Samples are 16 bits wide, so half as many samples as bytes make exactly one block of the
        // new size.
        feed(std::vector<std::int16_t>(step.bytes / 2, 100));
        EXPECT_EQ(w.loop().playQueued(), 1);
        audio.completeAllPlay();
        pump();
        // The new output has played this one block and nothing more, so the two blocks left over
        // from the old loop were not carried across.
        EXPECT_EQ(audio.out()->played.size(), step.bytes);
        EXPECT_EQ(w.loop().playQueued(), 0);
        EXPECT_TRUE(w.isRecording());
    }
    EXPECT_EQ(mixer.log, mixerLog) << "the microphone line stays as the start left it";
    EXPECT_TRUE(boxes.empty());
    w.close();
    pump();
    EXPECT_TRUE(w.isDestroyed());
    // The gate is a local variable and the loop keeps a pointer to it, so the pointer is withdrawn
    // before the gate goes out of scope.
    w.loop().setOutputGate(nullptr);
}

// Chosen before the start, the voice's loop is the one that opens.
TEST_F(TweetleTest, AVoiceChosenBeforeTheStartOpensItsOwnLoop)
{
    audio.setInDevices({{"Mic A", WAVE_FORMAT_4M16}, {"Mic B", WAVE_FORMAT_4M16}});
    MainWindow& w = open();
    w.offerVoices(Voice::Classic, [this](Voice v) { engine.wantsLowDelay = v == Voice::Natural; });
    pump();
    ASSERT_EQ(w.audioState(), 0);
    w.controls().naturalVoice->trigger();
    // With no loop open there is nothing to close first, so the new block size holds as soon as
    // the action is triggered, without a pump().
    EXPECT_EQ(w.loop().blockBytes(), DuplexLoop::kLowDelayBlockBytes);
    w.command(w.controls().startButton);
    pump();
    ASSERT_EQ(w.audioState(), DuplexLoop::kOpened);
    EXPECT_EQ(audio.in()->lowDelayBlock, DuplexLoop::kLowDelayBlockBytes);
    // The record buffers are sized for the chosen voice too, not just the request to the device.
    EXPECT_EQ(w.loop().recordHeader(0).bufferLength, DuplexLoop::kLowDelayBlockBytes);
}

// Clicks past an end are dropped, not saved up: from kPitchMin, one click down and one up gives
// kPitchMin + 1. A start outside the range is corrected first, so 30 in a range up to 12 becomes
// 12, and one click down gives 11.
TEST_F(TweetleTest, PitchButtonsStepOneSemitoneAndStopAtTheEnginesRange)
{
    struct Case {
        int start;
        int downClicks;
        int upClicks;
        int expected;
        int lowest = kPitchMin;  // the engine's range
        int highest = kPitchMax;
    } const cases[] = {
        {6, 2, 0, 4},
        {6, 0, 3, 9},
        {kPitchMax - 1, 0, 3, kPitchMax},
        {kPitchMin + 1, 3, 0, kPitchMin},
        {kPitchMin, 1, 1, kPitchMin + 1},
        // The natural voice's range: a start beyond it is brought into it.
        {11, 0, 3, 12, -12, 12},
        {-11, 3, 0, -12, -12, 12},
        {30, 1, 0, 11, -12, 12},
        {-40, 0, 0, -12, -12, 12},
    };
    for (const Case& c : cases) {
        engine.lowest = c.lowest;
        engine.highest = c.highest;
        MainWindow& w = open({c.start, QStringLiteral("/opt/tweetle")});
        pump();
        // No pump() follows these clicks, because a pitch click takes effect within the click,
        // unlike the install and mail buttons, whose work is posted.
        for (int i = 0; i < c.downClicks; ++i)
            w.controls().pitchDown->click();
        for (int i = 0; i < c.upClicks; ++i)
            w.controls().pitchUp->click();
        EXPECT_EQ(w.pitchSemitones(), c.expected);
        EXPECT_EQ(w.controls().pitchLabel->text(), QStringLiteral("Pitch: %1").arg(c.expected));
        EXPECT_EQ(engine.semitones, c.expected);
    }
}

// The sum of absolute samples is divided by the byte count and then by 2, in whole numbers. As a
// sample has two bytes, that is a quarter of the mean. For 512 samples of 32767, the sum over 1024
// bytes gives 16383, and half of that is 8191. The absolute value of -32768 does not fit in 16
// bits, so it must be taken in a wider type, and zero bytes must not lead to a division.
TEST_F(TweetleTest, BlockLevelIsAQuarterOfTheMeanAbsoluteSample)
{
    struct Case {
        std::int16_t sample;
        std::uint32_t bytes;
        std::uint32_t level;
    } const cases[] = {
        {0, 1024, 0}, {7, 1024, 1},                                   // 3584 / 1024 / 2
        {-100, 1024, 25}, {32767, 1024, 8191}, {-32768, 1024, 8192},  // -32768 counts as 32768
        {-32768, 2, 8192}, {1000, 0, 0},                              // an empty block measures nothing
    };
    std::vector<std::int16_t> samples(512);
    for (const Case& c : cases) {
        std::fill(samples.begin(), samples.end(), c.sample);
        EXPECT_EQ(MainWindow::blockLevel(samples.data(), c.bytes), c.level) << c.sample << " x " << c.bytes;
    }
}

TEST_F(TweetleTest, LevelBarShowsEachBlockAgainstTheLoudestSoFar)
{
    MainWindow& w = open();
    pump();
    LevelBar* bar = w.controls().levelBar;
    const int full = bar->innerWidth();
    ASSERT_EQ(full, 133);
    std::vector<std::int16_t> samples(512);
    // The steps share one window and build on each other, since the peak carries over. The lit
    // width is the level's share of the peak: 2000 gives level 500, against a peak of 1000 that
    // lights 66 of 133 pixels. The peak begins at 1, which keeps silence from dividing by zero.
    struct Step {
        std::int16_t sample;
        int peak;
        int split;
    } const steps[] = {
        {0, 1, 0},           // silence: nothing lit, the peak stays 1
        {4000, 1000, full},  // the loudest so far fills the bar
        {2000, 1000, full / 2},
        {-4000, 1000, full},  // as loud as the loudest: full again
        {8000, 2000, full},
        {0, 2000, 0},
    };
    for (const Step& s : steps) {
        std::fill(samples.begin(), samples.end(), s.sample);
        w.drawLevelBar(samples.data(), 1024);
        EXPECT_EQ(w.levelPeak(), s.peak) << s.sample;
        EXPECT_EQ(bar->split(), s.split) << s.sample;
    }

    // Drawn at once: the lit part is green, the rest white.
    std::fill(samples.begin(), samples.end(), std::int16_t{2000});
    // Level 500 against the peak of 2000 reached above lights 33 of the 133 pixels, so x = 10 lies
    // in the lit part and x = 123 in the blank part.
    w.drawLevelBar(samples.data(), 1024);
    const QImage image = bar->grab().toImage();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(full - 10, 10), QColor(255, 255, 255));
}

TEST_F(TweetleTest, LevelBarPaintsAChangeAtOnceOrSoonAfterAndAnUnchangedSplitNever)
{
    // Counts the paint events that reach the bar.
    class PaintCounter : public QObject {
    public:
        int paints = 0;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            // Returning false passes the event on to the bar. Returning true would swallow it, and
            // the bar would not paint.
            return false;
        }
    };
    QBrush lit(QColor(0, 200, 0));
    QBrush blank(Qt::white);
    // The host is declared before the bar so that the bar is destroyed first. In the other order
    // the host would try to delete a child that lives on the stack.
    QWidget host;
    LevelBar bar(lit, blank, &host);
    bar.setGeometry(0, 0, 135, 20);
    PaintCounter counter;
    bar.installEventFilter(&counter);
    host.show();
    // Showing the window causes paints of its own, so the first one is awaited before any count is
    // compared.
    testsupport::runFor(5000, [&] { return counter.paints > 0; });
    ASSERT_GT(counter.paints, 0) << "the bar is shown";

    // Paced out: every change is drawn at once.
    bar.setPaintInterval(0);
    for (const int split : {10, 20, 0}) {
        const int before = counter.paints;
        bar.setSplit(split);
        // No event loop runs between setSplit() and this check, so the paint must have happened
        // inside the call.
        EXPECT_EQ(counter.paints, before + 1) << split;
        EXPECT_EQ(bar.paintedSplit(), split);
    }
    const int settled = counter.paints;
    bar.setSplit(0);
    // Waits several catch-up periods, so a delayed paint that had been scheduled by mistake would
    // have time to appear.
    testsupport::runFor(4 * LevelBar::kCatchUpMs);
    EXPECT_EQ(counter.paints, settled) << "the same split again is not drawn";

    // Within the interval a change waits; with no later block it is drawn
    // by itself shortly after.
    bar.setPaintInterval(60 * 1000);
    bar.setSplit(30);
    bar.setSplit(40);
    EXPECT_EQ(bar.paintedSplit(), 0);
    EXPECT_EQ(bar.split(), 40);
    testsupport::runFor(5000, [&] { return bar.paintedSplit() == 40; });
    EXPECT_EQ(bar.paintedSplit(), 40);
    // The changes to 30 and 40 are drawn together in one paint that shows the latest value; 30 is
    // not drawn.
    EXPECT_EQ(counter.paints, settled + 1);
}

TEST_F(TweetleTest, IconsArePaintedBesideThePitchControlsOnlyWhileRunning)
{
    audio.setInDevices({{"A", WAVE_FORMAT_4M16}, {"B", WAVE_FORMAT_4M16}});
    MainWindow& w = open();
    pump();
    const QColor face = w.palette().color(QPalette::Window);
    // Inside the bird's body on either side.
    const QPoint spots[] = {{120 + 12, 60 + 20}, {380 + 12, 60 + 20}};
    // (The right spot lies under the output list until the start hides it.)
    EXPECT_EQ(w.grab().toImage().pixelColor(spots[0]), face);

    w.command(w.controls().startButton);
    ASSERT_EQ(w.audioState(), 1);
    // grab() renders the child controls as well, so an icon's pixel shows just where no visible
    // control covers it.
    QImage running = w.grab().toImage();
    for (const QPoint& p : spots) {
        const QColor c = running.pixelColor(p);
        EXPECT_NE(c, face);
        EXPECT_GT(c.red(), 200);  // yellow
        EXPECT_GT(c.green(), 150);
        EXPECT_LT(c.blue(), 100);
    }
}

TEST_F(TweetleTest, IconsAreNotPaintedAfterAFailedStart)
{
    // The microphone is present here and the output fails to open, which gives state -2 where a
    // missing microphone gives -1. The failure is arranged before pump(), since the automatic
    // start runs there.
    audio.failCall(Call::OutOpen, platform::kError);
    MainWindow& w = open();
    pump();
    ASSERT_EQ(w.audioState(), -2);
    const QColor face = w.palette().color(QPalette::Window);
    EXPECT_EQ(w.grab().toImage().pixelColor(132, 80), face);
    // The layout stays switched and the Start button does not come back.
    EXPECT_TRUE(w.controls().pitchLabel->isVisible());
    EXPECT_FALSE(w.controls().startButton->isVisible());
}

TEST_F(TweetleTest, RecordBeforeTheLoopStartedKeepsTheButton)
{
    audio.setInDevices({{"A", WAVE_FORMAT_4M16}, {"B", WAVE_FORMAT_4M16}});
    MainWindow& w = open();
    // Gives an automatic start its chance first, so the click that follows meets a loop that is
    // really idle.
    pump();
    w.controls().recordButton->click();
    pump();
    // Without a running loop the request is dropped quietly: no file is created, no message box
    // appears and the button keeps its text.
    EXPECT_FALSE(w.isRecording());
    EXPECT_EQ(w.controls().recordButton->text(), "Record");
    EXPECT_TRUE(files.files.empty());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace tweetle::test
