#pragma once
// tweetle's window with its voices, presets and remote control as main makes
// them (the context menu's Mute and Push to Talk are left to the case), over
// the audio test double and the service doubles: the fixture of the preset,
// tray and shortcut tests.

#include "remote/PresetMenu.h"
#include "tests/voicechanger/TweetleFixture.h"
#include "voicechanger/MainWindow.h"
#include "voicechanger/RemoteControl.h"
#include "voicechanger/TweetlePresets.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace remotetest {

class TweetleRemoteWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString&) { boxes_.push_back(text); });
        tweetle::test::installServiceDoubles(mixer_, shell_, files_);
        window_ = std::make_unique<tweetle::MainWindow>(
            audio_, engine_, tweetle::WindowOptions{6, QStringLiteral("/usr/bin/tweetle"), nullptr, false});
        window_->setQuitHandler([this](int code) { quits_.push_back(code); });
        // As main does: the engine's range follows the voice.
        window_->offerVoices(tweetle::Voice::Classic, [this](tweetle::Voice v) {
            voice_ = v;
            chosen_.push_back(v);
            engine_.lowest = v == tweetle::Voice::Natural ? tweetle::kNaturalPitchMin : tweetle::kPitchMin;
            engine_.highest = v == tweetle::Voice::Natural ? tweetle::kNaturalPitchMax : tweetle::kPitchMax;
        });
        presets_ = new remote::PresetMenu(window_.get(), tweetle::makePresets(), file_, tweetle::kPresetsKey,
            {[this] { return tweetle::presetText(tweetle::presetOf(*window_, voice_)); },
                [this](const std::string& s) { tweetle::applyPreset(*window_, *tweetle::readPresetSetting(s)); }});
        remote_ = std::make_unique<tweetle::RemoteControl>(*window_);
        remote_->setPresetRecall([this](const std::string& name) { return presets_->recall(name); });
    }
    void TearDown() override
    {
        remote_.reset();
        window_.reset();
        tweetle::test::removeServiceDoubles();
        platform::setMessageBoxHook({});
    }

    QTemporaryDir dir_;
    std::filesystem::path file_ = std::filesystem::path(dir_.path().toStdString()) / "registry.reg";
    platform::FakeWaveAudio audio_;
    tweetle::test::FakeEngine engine_;
    platform::MixerDouble mixer_;
    platform::ShellDouble shell_;
    platform::MmioFileDouble files_;
    std::vector<int> quits_;
    std::vector<QString> boxes_;
    tweetle::Voice voice_ = tweetle::Voice::Classic;
    std::vector<tweetle::Voice> chosen_;
    std::unique_ptr<tweetle::MainWindow> window_;
    remote::PresetMenu* presets_ = nullptr;
    std::unique_ptr<tweetle::RemoteControl> remote_;
};

}  // namespace remotetest
