// Presets in both windows, through the audio test double: the context menu's
// entries, recalling as the controls would (by menu and by remote command),
// saving and deleting the user's into the settings file, and refusals that
// change nothing.

#include "chorus/MainForm.h"
#include "chorus/RemoteControl.h"
#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"
#include "remote/PresetMenu.h"
#include "tests/remote/TweetleRemoteWindow.h"
#include "tests/voicechanger/TweetleFixture.h"
#include "voicechanger/MainWindow.h"
#include "voicechanger/RemoteControl.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>

#include "tests/remote/MenuEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using menutest::entries;
using menutest::entry;

// Drives presets and the output gate through both programs' windows on a fake audio layer: a menu
// action is triggered or a remote command run, then the sliders, ticks, labels and settings file
// are read back. The fixture builds the form, then its preset menu, then the remote control, and
// routes the remote's preset command into the menu, so both ways end in the same recall. Message
// box texts collect in boxes_, which lets a test prove that nothing was reported. A test that
// replaces the form must rebuild the menu and the wiring too.
class HarmonettePresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The hook captures this fixture, so TearDown has to clear it before the fixture goes
        // away.
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString&) { boxes_.push_back(text); });
        form_ = std::make_unique<TForm1>(audio_, file_);
        menu_ = makeMenu();
        remote_ = std::make_unique<chorus::RemoteControl>(*form_);
        remote_->setPresetRecall([this](const std::string& name) { return menu_->recall(name); });
    }
    void TearDown() override
    {
        // The remote control was built on *form_, so it goes before the form does.
        remote_.reset();
        form_.reset();
        platform::setMessageBoxHook({});
    }

    remote::PresetMenu* makeMenu()
    {
        // Both callbacks reach the form through form_ when they run. The second dereferences the
        // optional unchecked, so it must be given a setting that readPresetSetting accepts.
        return new remote::PresetMenu(form_.get(), chorus::makePresets(), file_, chorus::kPresetsKey,
            {[this] { return chorus::presetText(chorus::presetOf(*form_)); },
                [this](
                    const std::string& setting) { chorus::applyPreset(*form_, *chorus::readPresetSetting(setting)); }});
    }

    std::array<int, 4> positions() const
    {
        return {form_->ScrollBar1->value(), form_->ScrollBar2->value(), form_->ScrollBar3->value(),
            form_->ScrollBar4->value()};
    }
    std::array<bool, 4> ticks() const
    {
        return {form_->CheckBox1->isChecked(), form_->CheckBox2->isChecked(), form_->CheckBox3->isChecked(),
            form_->CheckBox4->isChecked()};
    }

    QTemporaryDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    std::filesystem::path file_ = std::filesystem::path(dir_.path().toStdString()) / "registry.reg";
    platform::FakeWaveAudio audio_;
    std::vector<QString> boxes_;
    std::unique_ptr<TForm1> form_;
    // Not deleted by the fixture. Treat it as stale once the form it was made for is replaced.
    remote::PresetMenu* menu_ = nullptr;
    std::unique_ptr<chorus::RemoteControl> remote_;
};

TEST_F(HarmonettePresets, TheContextMenuOffersTheBuiltInsAndRecallsThemAsTheControlsWould)
{
    EXPECT_EQ(form_->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_TRUE(form_->actions().contains(menu_->menu()->menuAction()));
    EXPECT_EQ(entries(menu_->menu()), (QStringList{"Choir", "Major Chord", "Octave Up", "Fifth Down", "Plain Voice",
                                          "--", "Save as Preset...", "Delete Preset"}));
    menu_->menu()->actions()[1]->trigger();  // Major Chord
    EXPECT_EQ(positions(), (std::array<int, 4>{79, 67, 50, 100}));
    EXPECT_EQ(ticks(), (std::array<bool, 4>{true, true, true, false}));
    // A preset holds positions and ticks but no image width, so this width can come only from code
    // that reacts to the slider.
    EXPECT_EQ(form_->Image3->width(), 16) << "the slider's handler ran";
    EXPECT_EQ(menu_->currentName(), "Major Chord");

    // An empty answer means the command was carried out; otherwise run returns the reason for the
    // refusal.
    EXPECT_EQ(remote_->run({"preset", "choir"}), "") << "any case";
    EXPECT_EQ(positions(), (std::array<int, 4>{80, 90, 110, 120}));
    EXPECT_EQ(ticks(), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(remote_->run({"preset", "Nobody"}), "there is no preset named 'Nobody'");
    EXPECT_EQ(positions(), (std::array<int, 4>{80, 90, 110, 120})) << "unchanged";
    EXPECT_EQ(menu_->currentName(), "Choir");
    EXPECT_FALSE(std::filesystem::exists(file_)) << "recalling writes nothing";
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HarmonettePresets, SavedPresetsAreKeptInTheSettingsFileForTheNextStart)
{
    form_->ScrollBar2->setValue(60);
    form_->CheckBox2->setChecked(true);
    EXPECT_EQ(menu_->saveAs("Duet"), "");
    // Each position is followed by + for ticked or - for unticked. Slider 2 was moved to 60 and
    // ticked above; the other three still stand at 100, unticked.
    EXPECT_EQ(remote::storedPresets(file_, chorus::kPresetsKey), "Duet=100- 60+ 100- 100-");
    // The clash is found although the case differs, and the message gives the built-in's own
    // spelling.
    EXPECT_EQ(menu_->saveAs("Plain voice"), "'Plain Voice' is a built-in preset: choose another name");
    EXPECT_NE(menu_->saveAs("Back\\slash").find("a preset name is"), std::string::npos);
    EXPECT_EQ(remote::storedPresets(file_, chorus::kPresetsKey), "Duet=100- 60+ 100- 100-") << "unchanged";

    // The next start (another menu on the same file) offers it after the built-ins.
    remote_.reset();
    // The assignment builds the new form before it destroys the old one. Until makeMenu runs
    // below, menu_ still points to the old form's menu and must not be used.
    form_ = std::make_unique<TForm1>(audio_, file_);
    remote_ = std::make_unique<chorus::RemoteControl>(*form_);
    menu_ = makeMenu();
    remote_->setPresetRecall([this](const std::string& name) { return menu_->recall(name); });
    const QStringList names = entries(menu_->menu());
    // Guards the slice below: five built-ins take indexes 0 to 4, the separator 5 and the saved
    // preset 6.
    ASSERT_GE(names.size(), 7);
    EXPECT_EQ(names.mid(5, 2), (QStringList{"--", "Duet"}));
    EXPECT_EQ(remote_->run({"preset", "Duet"}), "");
    EXPECT_EQ(positions(), (std::array<int, 4>{100, 60, 100, 100}));
    EXPECT_EQ(ticks(), (std::array<bool, 4>{false, true, false, false}));

    EXPECT_TRUE(menu_->remove("duet"));
    EXPECT_FALSE(menu_->remove("Choir"));
    EXPECT_EQ(remote::storedPresets(file_, chorus::kPresetsKey), "");
    // The remote asks the menu at each recall, so a deletion takes effect at once.
    EXPECT_EQ(remote_->run({"preset", "Duet"}), "there is no preset named 'Duet'");
}

using TweetlePresets = remotetest::TweetleRemoteWindow;

TEST_F(TweetlePresets, APresetSetsTheVoiceThroughItsMenuEntryAndThenThePitch)
{
    const QList<QAction*> actions = window_->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Classic Voice");
    EXPECT_EQ(actions[1]->text(), "Natural Voice");
    EXPECT_EQ(actions[2], presets_->menu()->menuAction()) << "the presets come after the voices";

    EXPECT_EQ(remote_->run({"preset", "Deeper Voice"}), "");
    EXPECT_TRUE(window_->controls().naturalVoice->isChecked());
    // One recorded choice shows that the recall switched the voice through the same path as its
    // menu entry, and did so once.
    EXPECT_EQ(chosen_, std::vector<tweetle::Voice>{tweetle::Voice::Natural});
    EXPECT_EQ(window_->pitchSemitones(), -5);
    EXPECT_EQ(window_->controls().pitchLabel->text(), "Pitch: -5");
    EXPECT_EQ(engine_.semitones, -5);

    presets_->menu()->actions()[0]->trigger();  // Chipmunk
    EXPECT_TRUE(window_->controls().classicVoice->isChecked());
    EXPECT_EQ(window_->pitchSemitones(), 12);
    // The natural voice ends at 12, so 13 is taken here because Chipmunk has just switched to the
    // classic voice.
    EXPECT_EQ(remote_->run({"pitch", "13"}), "");
    EXPECT_EQ(presets_->saveAs("Squeak"), "");
    EXPECT_EQ(remote::storedPresets(file_, tweetle::kPresetsKey), "Squeak=13 classic");
    // Moves the pitch away from 13, so that recalling Squeak has a visible effect.
    EXPECT_EQ(remote_->run({"preset", "Higher Voice"}), "");
    EXPECT_EQ(window_->pitchSemitones(), 4);
    EXPECT_EQ(remote_->run({"preset", "squeak"}), "");
    EXPECT_EQ(window_->pitchSemitones(), 13);
    EXPECT_TRUE(window_->controls().classicVoice->isChecked());
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace

namespace {

TEST_F(TweetlePresets, MuteAndPushToTalkInTheContextMenuFollowTheRemoteCommandsBothWays)
{
    int changes = 0;
    remote_->setGateChanged([&changes] { ++changes; });
    // The entries come from this call: without it the window has just the two voices and the
    // presets, as the test above counts.
    remote_->offerInMenu();
    QAction* mute = entry(*window_, "Mute");
    QAction* talk = entry(*window_, "Push to Talk");
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(talk, nullptr);
    EXPECT_TRUE(mute->isCheckable());
    EXPECT_FALSE(mute->isChecked());
    EXPECT_FALSE(talk->isChecked());

    EXPECT_EQ(remote_->run({"mute", ""}), "");
    EXPECT_TRUE(mute->isChecked());
    mute->trigger();
    EXPECT_FALSE(remote_->outputGate().muted());
    // A talk command also turns push-to-talk on, so letting go of a key that was never pressed
    // silences the output.
    EXPECT_EQ(remote_->run({"talk-stop", ""}), "");
    EXPECT_TRUE(talk->isChecked()) << "push-to-talk is in use";
    EXPECT_TRUE(remote_->outputGate().silent());
    EXPECT_EQ(remote_->run({"talk-start", ""}), "");
    EXPECT_FALSE(remote_->outputGate().silent());
    EXPECT_EQ(remote_->run({"talk-stop", ""}), "");
    talk->trigger();  // unticked: the voice goes out again
    EXPECT_FALSE(remote_->outputGate().pushToTalk());
    EXPECT_FALSE(remote_->outputGate().silent());
    // Three talk commands, one mute command and two menu triggers make six; more notifications are
    // allowed, fewer are not.
    EXPECT_GE(changes, 6);
}

TEST_F(HarmonettePresets, MuteInTheContextMenuFollowsTheRemoteCommandsBothWays)
{
    remote_->offerInMenu();
    QAction* mute = entry(*form_, "Mute");
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(remote_->run({"toggle-mute", ""}), "");
    EXPECT_TRUE(mute->isChecked());
    mute->trigger();
    EXPECT_FALSE(remote_->outputGate().muted());
    // The menu has unmuted in between, so this toggle must start from the gate's present state and
    // mute again.
    EXPECT_EQ(remote_->run({"toggle-mute", ""}), "");
    EXPECT_TRUE(remote_->outputGate().silent());
}

}  // namespace
