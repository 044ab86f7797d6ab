// The tray icon of both windows, through the audio test double: the rule for
// hiding on close, the tooltip and the menu following the window, the choice
// kept in the settings file, and that without a tray nothing changes.

#include "chorus/MainForm.h"
#include "chorus/RemoteControl.h"
#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"
#include "remote/PresetMenu.h"
#include "remote/Tray.h"
#include "tests/remote/TweetleRemoteWindow.h"
#include "tests/voicechanger/TweetleFixture.h"
#include "voicechanger/MainWindow.h"
#include "voicechanger/RemoteControl.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "tests/remote/MenuEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using menutest::entries;
using menutest::entry;

// The hiding rule and tweetle's tooltip are checked first as plain functions; the other cases run
// real windows. Each fixture joins a window, its PresetMenu and its RemoteControl to one Tray,
// which takes over their menu entries and asks a callback for the tooltip. A change of the output
// gate refreshes the tray through a hook, while the cases call refresh() themselves after moving a
// pitch or a slider. They run commands, trigger entries or request a close, then read the outcome
// from the icon and the window.
TEST(TrayRule, OnlyADesktopCloseWithTheEntryTickedAndATrayShownHidesTheWindow)
{
    struct Case {
        bool keep, tray, quitting, fromDesktop, hides;
    };
    // The window hides only if keep, tray and fromDesktop are true and quitting is false. Rows two
    // to five each flip one input of the first row, so each condition is shown to prevent hiding
    // by itself.
    const Case cases[] = {
        {true, true, false, true, true},
        {false, true, false, true, false},  // unticked: the normal close
        {true, false, false, true, false},  // no tray to come back from
        {true, true, true, true, false},    // Quit from the tray
        {true, true, false, false, false},  // the program's own close (drain, logout, Close button)
        {false, false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remote::hidesOnClose(c.keep, c.tray, c.quitting, c.fromDesktop), c.hides)
            << c.keep << c.tray << c.quitting << c.fromDesktop;
}

// One gate is carried through all the steps, so their order matters. Until talk() is first called
// there is no second line; talk(false) then means push-to-talk is on with the key up. At the end
// the gate is muted while still talking, and only the mute line is left. A pitch above 0 gets a
// plus sign, and 0 gets none.
TEST(TrayToolTip, ShowsTheStateThenMuteOrPushToTalk)
{
    live::OutputGate gate;
    EXPECT_EQ(tweetle::trayToolTip(3, gate), "Tweetle: pitch +3");
    EXPECT_EQ(tweetle::trayToolTip(0, gate), "Tweetle: pitch 0");
    EXPECT_EQ(tweetle::trayToolTip(-4, gate), "Tweetle: pitch -4");
    gate.talk(false);
    EXPECT_EQ(tweetle::trayToolTip(-4, gate), "Tweetle: pitch -4\nPush to talk: silent");
    gate.talk(true);
    EXPECT_EQ(tweetle::trayToolTip(-4, gate), "Tweetle: pitch -4\nPush to talk: talking");
    gate.setMuted(true);
    EXPECT_EQ(tweetle::trayToolTip(-4, gate), "Tweetle: pitch -4\nMuted") << "mute wins";
}

// Adds the Mute and Push to Talk entries that the base fixture leaves out, but no tray: each case
// makes its own, so that it can first write the settings file the tray starts from.
class TweetleTray : public remotetest::TweetleRemoteWindow {
protected:
    void SetUp() override
    {
        TweetleRemoteWindow::SetUp();
        remote_->offerInMenu();
    }
    // As main makes it; `available` stands for the desktop's tray.
    remote::Tray* makeTray(bool available)
    {
        // The tooltip callback reads window_ and remote_ anew on each call, so refresh() must not
        // run once TearDown has reset them.
        auto* tray = new remote::Tray(window_.get(), available, file_, tweetle::kPresetsKey,
            {presets_->menu(), remote_->muteEntry(), remote_->talkEntry(),
                [this] { return tweetle::trayToolTip(window_->pitchSemitones(), remote_->outputGate()); }});
        // Lets mute and push-to-talk reach the tooltip without the case asking. The hook captures
        // the tray, so it can be set only after the tray is made.
        remote_->setGateChanged([tray] { tray->refresh(); });
        return tray;
    }
};

TEST_F(TweetleTray, WithoutATrayTheWindowAndItsCloseStayAsTheyAre)
{
    // Stored before the tray is made, so the case shows that a saved tick has no effect when there
    // is no tray.
    remote::storeKeepInTray(file_, tweetle::kPresetsKey, true);
    const QList<QAction*> before = window_->actions();
    remote::Tray* tray = makeTray(false);
    EXPECT_FALSE(tray->shown());
    EXPECT_EQ(tray->menu(), nullptr);
    EXPECT_FALSE(tray->keepRunning()) << "a tick kept from a desktop with a tray";
    EXPECT_EQ(window_->actions(), before) << "nothing added to the context menu";
    window_->show();
    // False means that the tray leaves the close alone and the caller goes on with it; true means
    // that it has hidden the window instead.
    EXPECT_FALSE(tray->closeRequested(true));
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(window_->isDestroyed());
    EXPECT_EQ(quits_, std::vector<int>{0});
}

TEST_F(TweetleTray, TheMenuSharesTheWindowsEntriesAndTheToolTipFollowsTheWindow)
{
    remote::Tray* tray = makeTray(true);
    ASSERT_TRUE(tray->shown());
    EXPECT_EQ(entries(tray->menu()), (QStringList{"Presets", "Mute", "Push to Talk", "--", "Show Window",
                                         "Keep running in the tray", "--", "Quit"}));
    // Comparing pointers proves that the tray shows the window's own actions, not copies. This is
    // why a tick set in one menu also shows in the other.
    EXPECT_EQ(tray->menu()->actions()[0], presets_->menu()->menuAction());
    EXPECT_EQ(tray->menu()->actions()[1], remote_->muteEntry());
    EXPECT_FALSE(tray->icon()->icon().isNull()) << "the window's icon";
    // The +6 is the starting pitch that the base fixture passes in WindowOptions.
    EXPECT_EQ(tray->icon()->toolTip(), "Tweetle: pitch +6");

    // An empty string from run() means that the command was accepted. The tooltip checked below
    // changes without a refresh() here, through the gate hook.
    EXPECT_EQ(remote_->run({"mute", ""}), "");
    EXPECT_TRUE(tray->menu()->actions()[1]->isChecked());
    EXPECT_EQ(tray->icon()->toolTip(), "Tweetle: pitch +6\nMuted");
    tray->menu()->actions()[1]->trigger();  // Mute from the tray
    EXPECT_FALSE(remote_->outputGate().muted());
    EXPECT_EQ(tray->icon()->toolTip(), "Tweetle: pitch +6");

    // Triggering the entry turns push-to-talk on with no key held, so the output goes silent at
    // once.
    entry(tray->menu(), "Push to Talk")->trigger();
    EXPECT_TRUE(remote_->outputGate().silent());
    EXPECT_EQ(remote_->run({"pitch-down", ""}), "");
    tray->refresh();  // the pitch tells nobody; the tray looks again
    EXPECT_EQ(tray->icon()->toolTip(), "Tweetle: pitch +5\nPush to talk: silent");
    // Recalling a preset moves the pitch from +5 to +4 but leaves the gate as it was, so the
    // push-to-talk line stays.
    EXPECT_TRUE(presets_->recall("Higher Voice"));
    tray->refresh();
    EXPECT_EQ(tray->icon()->toolTip(), "Tweetle: pitch +4\nPush to talk: silent");
}

TEST_F(TweetleTray, TickedClosingFromTheDesktopHidesAndQuitTakesTheNormalClose)
{
    remote::Tray* tray = makeTray(true);
    QAction* keep = entry(tray->menu(), "Keep running in the tray");
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_FALSE(keep->isChecked()) << "off until the user ticks it";
    window_->show();
    EXPECT_FALSE(tray->closeRequested(true)) << "unticked: the normal close";

    // The tick takes effect at once and is written to the settings file, from which the next tray
    // reads it.
    keep->trigger();
    EXPECT_TRUE(tray->keepRunning());
    EXPECT_TRUE(remote::storedKeepInTray(file_, tweetle::kPresetsKey));
    EXPECT_TRUE(tray->closeRequested(true));
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->isDestroyed());
    // A hidden window is still alive: it was not destroyed, and the quit handler has not been
    // called.
    EXPECT_TRUE(quits_.empty());
    EXPECT_EQ(remote_->run({"pitch", "2"}), "") << "the window still takes commands";
    entry(tray->menu(), "Show Window")->trigger();
    EXPECT_TRUE(window_->isVisible());

    // Keep running is still ticked here, so Quit must count as quitting in the hiding rule, or the
    // window would just hide again.
    entry(tray->menu(), "Quit")->trigger();
    EXPECT_TRUE(window_->isDestroyed()) << "the window's own close ran";
    EXPECT_EQ(quits_, std::vector<int>{0});
}

TEST_F(TweetleTray, TheProgramsOwnCloseIsNeverHidden)
{
    // Must come before makeTray, since the tray takes its starting tick from the file.
    remote::storeKeepInTray(file_, tweetle::kPresetsKey, true);
    remote::Tray* tray = makeTray(true);
    EXPECT_TRUE(entry(tray->menu(), "Keep running in the tray")->isChecked()) << "kept from the last run";
    window_->show();
    // A close the program asks for itself (logout, the drained loop) is not
    // one from the desktop.
    window_->postMessage(tweetle::WM_CLOSE);
    // The close is only posted, so the event loop has to run before anything happens. The limit of
    // 20 rounds makes a close that never comes fail the checks below and not hang the test.
    for (int i = 0; i < 20 && !window_->isDestroyed(); ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(window_->isDestroyed());
    EXPECT_EQ(quits_, std::vector<int>{0});
}

// Builds harmonette's form with presets, remote control and a tray that is always available. The
// tray comes after the presets and the remote control, whose menu and entries it takes, and the
// change hooks come last because they use tray_.
class HarmonetteTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TForm1>(audio_, file_);
        // The two callbacks are the menu's only way to the form: the first reads its present
        // setting as text, the second applies a stored one.
        presets_ = new remote::PresetMenu(form_.get(), chorus::makePresets(), file_, chorus::kPresetsKey,
            {[this] { return chorus::presetText(chorus::presetOf(*form_)); },
                [this](const std::string& s) { chorus::applyPreset(*form_, *chorus::readPresetSetting(s)); }});
        remote_ = std::make_unique<chorus::RemoteControl>(*form_);
        remote_->setPresetRecall([this](const std::string& name) { return presets_->recall(name); });
        remote_->offerInMenu();
        // The null stands where tweetle passes its push-to-talk entry; harmonette has none, and
        // the tray's menu then leaves that entry out.
        tray_ = new remote::Tray(form_.get(), true, file_, chorus::kPresetsKey,
            {presets_->menu(), remote_->muteEntry(), nullptr,
                [this] { return chorus::trayToolTip(*form_, *presets_, remote_->outputGate()); }});
        remote_->setGateChanged([this] { tray_->refresh(); });
        presets_->setChanged([this] { tray_->refresh(); });
    }
    void TearDown() override
    {
        // The remote control was built on a reference to the form, so it has to go first.
        remote_.reset();
        form_.reset();
    }

    QTemporaryDir dir_;
    // Members are initialised in the order of declaration, so dir_ must stay above file_, which
    // reads its path.
    std::filesystem::path file_ = std::filesystem::path(dir_.path().toStdString()) / "registry.reg";
    platform::FakeWaveAudio audio_;
    std::unique_ptr<TForm1> form_;
    remote::PresetMenu* presets_ = nullptr;
    std::unique_ptr<chorus::RemoteControl> remote_;
    remote::Tray* tray_ = nullptr;
};

TEST_F(HarmonetteTray, TheToolTipShowsThePresetWhileItPlaysElseTheVoices)
{
    EXPECT_EQ(entries(tray_->menu()),
        (QStringList{"Presets", "Mute", "--", "Show Window", "Keep running in the tray", "--", "Quit"}))
        << "no push-to-talk";
    // The name is matched without regard to case, and the tooltip shows the preset's own spelling,
    // "Major Chord".
    EXPECT_EQ(remote_->run({"preset", "major chord"}), "");
    EXPECT_EQ(tray_->icon()->toolTip(), "Harmonette: Major Chord");
    EXPECT_EQ(remote_->run({"mute", ""}), "");
    EXPECT_EQ(tray_->icon()->toolTip(), "Harmonette: Major Chord\nMuted");
    EXPECT_TRUE(entry(tray_->menu(), "Mute")->isChecked());
    // Unmutes again, or the tooltips below would carry a second line.
    entry(tray_->menu(), "Mute")->trigger();
    // Moving one slider is enough to leave the preset. The tooltip then lists the voices: the new
    // 60 between the 79 and 50 that the preset had set.
    form_->ScrollBar2->setValue(60);
    tray_->refresh();
    EXPECT_EQ(tray_->icon()->toolTip(), "Harmonette: voices 79 60 50") << "moved off the preset";
    // The sliders keep their values, but a voice counts only while its box is ticked, so with all
    // three off none is listed.
    form_->CheckBox1->setChecked(false);
    form_->CheckBox2->setChecked(false);
    form_->CheckBox3->setChecked(false);
    tray_->refresh();
    EXPECT_EQ(tray_->icon()->toolTip(), "Harmonette: no voices");
}

TEST_F(HarmonetteTray, TickedClosingFromTheDesktopHidesAndQuitClosesAsTheCloseButtonDoes)
{
    form_->show();
    tray_->setKeepRunning(true);
    EXPECT_TRUE(tray_->closeRequested(true));
    EXPECT_FALSE(form_->isVisible());
    // Hiding must not start the form's own closing, which is left to Quit.
    EXPECT_FALSE(form_->closing());
    entry(tray_->menu(), "Quit")->trigger();
    EXPECT_TRUE(form_->closing() || form_->canClose()) << "FormCloseQuery ran";
}

}  // namespace
