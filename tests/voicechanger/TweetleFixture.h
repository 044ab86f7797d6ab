#pragma once
// Shared set-up of tweetle's window and loop tests: the audio test double, an
// engine double whose frame counts the test chooses, the service doubles and
// message boxes recorded instead of shown.

#include "voicechanger/MainWindow.h"
#include "voicechanger/MicMute.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/WavRecording.h"

#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/MixerDouble.h"
#include "platform/desktop/MmioFileDouble.h"
#include "platform/desktop/ShellDouble.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tweetle::test {

// Copies its input to its output, so that what is played is what was
// recorded, and returns the frame counts the test queued (all frames when
// none is queued).
class FakeEngine : public PitchEngine {
public:
    EngineResult setChannels(int channels) override
    {
        calls.push_back("channels " + std::to_string(channels));
        return EngineResult::Accepted;
    }
    EngineResult setSampleRate(int rate) override
    {
        calls.push_back("rate " + std::to_string(rate));
        return EngineResult::Accepted;
    }
    void setOutputBlockBytes(std::uint32_t bytes) override { calls.push_back("block " + std::to_string(bytes)); }
    EngineResult setSemitoneShift(int shift) override
    {
        calls.push_back("semitones " + std::to_string(shift));
        semitones = shift;
        return EngineResult::Accepted;
    }
    std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) override
    {
        ++processCalls;
        std::uint32_t n = frames;
        if (!frameCounts.empty()) {
            n = frameCounts.front();
            frameCounts.pop_front();
        }
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = in[i];
        return n;
    }
    void setTrimBudget(std::uint32_t frames) override { budgets.push_back(frames); }
    int lowestPitch() const override { return lowest; }
    int highestPitch() const override { return highest; }
    bool lowDelay() const override { return wantsLowDelay; }

    std::vector<std::string> calls;
    std::vector<std::uint32_t> budgets;
    std::deque<std::uint32_t> frameCounts;
    int semitones = 0;
    int lowest = kPitchMin;  // the range the engine reports
    int highest = kPitchMax;
    bool wantsLowDelay = false;
    int processCalls = 0;
};

struct Box {
    QString text;
    QString title;
    bool operator==(const Box& o) const { return text == o.text && title == o.title; }
};

inline void PrintTo(const Box& box, std::ostream* os)
{
    *os << '"' << box.text.toStdString() << "\" / \"" << box.title.toStdString() << '"';
}

// Puts the doubles in place of the mixer, shell and file services and clears
// the microphone switch and recording state a previous window left.
inline void installServiceDoubles(
    platform::MixerDouble& mixer, platform::ShellDouble& shell, platform::MmioFileDouble& files)
{
    setMixerService(&mixer);
    setShellService(&shell);
    setWavFileService(&files);
    savedMute = 0;
    writtenMute = 0;
    recordingTarget = {};
}

// The real services again.
inline void removeServiceDoubles()
{
    setWavFileService(nullptr);
    setShellService(nullptr);
    setMixerService(nullptr);
}

// A record buffer of `frames` samples: a ramp starting at `seed` that wraps
// within +-amplitude, different for every seed.
inline std::vector<std::int16_t> rampBlock(int seed, std::size_t frames, int amplitude = 1000)
{
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>((seed * 37 + static_cast<int>(i) * 13) % (2 * amplitude + 1) - amplitude);
    return samples;
}

class TweetleTest : public ::testing::Test {
protected:
    using Call = platform::FakeWaveAudio::Call;

    void SetUp() override
    {
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString& title) {
            boxes.push_back({text, title});
        });
        installServiceDoubles(mixer, shell, files);
        shell.programs.insert(QStringLiteral("xdg-email"), QStringLiteral("/usr/bin/xdg-email"));
        shell.programs.insert(QStringLiteral("xdg-open"), QStringLiteral("/usr/bin/xdg-open"));
    }

    void TearDown() override
    {
        window.reset();
        wavFinish();
        removeServiceDoubles();
        platform::setMessageBoxHook({});
    }

    MainWindow& open(const WindowOptions& options = {kDefaultPitch, QStringLiteral("/usr/lib/tweetle/tweetle")})
    {
        window.reset();
        window = std::make_unique<MainWindow>(audio, engine, options);
        window->setQuitHandler([this](int code) {
            quitCodes.push_back(code);
            if (onQuit)
                onQuit();
        });
        window->show();
        return *window;
    }

    // Delivers posted messages, also those that handling them posts.
    static void pump()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::sendPostedEvents();
    }

    static std::vector<std::int16_t> block(int seed, int amplitude = 1000)
    {
        return rampBlock(seed, DuplexLoop::kBlockFrames, amplitude);
    }

    // The input device returns its oldest buffer filled with `samples`.
    void feed(const std::vector<std::int16_t>& samples)
    {
        ASSERT_TRUE(audio.completeRecord(samples.data(), static_cast<std::uint32_t>(samples.size() * 2)));
        pump();
    }

    platform::FakeWaveAudio audio;
    FakeEngine engine;
    platform::MixerDouble mixer;
    platform::ShellDouble shell;
    platform::MmioFileDouble files;
    std::vector<Box> boxes;
    std::vector<int> quitCodes;
    std::function<void()> onQuit;
    std::unique_ptr<MainWindow> window;
};

}  // namespace tweetle::test
