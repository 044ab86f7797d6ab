// tweetle against real faults of the sound server, each on a private server
// of its own (scripts/sound-server.sh), with the real pitch engine and real
// WAV files: the server killed while running and recording, the speaker
// stalled (blocks dropped at the cap of ten play buffers, the queue and so the
// latency bounded), heavy CPU load from other processes (dropped blocks
// counted), the disk filling up while recording, the program terminated while
// recording, and the real program killed out from under by its server.
// Skipped when PULSE_SERVER is unset (no sound server in this environment).

#include "voicechanger/MainWindow.h"
#include "voicechanger/MicMute.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/WavRecording.h"

#include "platform/desktop/MessageBox.h"
#include "platform/desktop/MixerDouble.h"
#include "platform/desktop/ShellDouble.h"
#include "platform/desktop/TerminationWatcher.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/ServerRun.h"
#include "tests/support/TappedWaveAudio.h"

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tweetle::test {
namespace {

// Forwards to the real devices; counts the blocks that came back from the
// input while running (each is queued again), besides the play writes and
// the tapped copy of its base.
class CountingWaveAudio final : public testsupport::TappedWaveAudio {
public:
    using TappedWaveAudio::TappedWaveAudio;

    long requeues = 0;  // record buffers queued after the first ten

    platform::MmResult inAddBuffer(platform::HWaveIn d, platform::WaveHeader& h) override
    {
        if (++adds_ > 10)
            ++requeues;
        return real_.inAddBuffer(d, h);
    }

private:
    long adds_ = 0;
};

// Counts the blocks the loop hands to the engine: a block that came back
// from the input while running and was not processed was dropped at the cap.
class CountingEngine final : public PitchEngine {
public:
    explicit CountingEngine(PitchEngine& real) : real_(real) { }
    EngineResult setChannels(int channels) override { return real_.setChannels(channels); }
    EngineResult setSampleRate(int rate) override { return real_.setSampleRate(rate); }
    void setOutputBlockBytes(std::uint32_t bytes) override { real_.setOutputBlockBytes(bytes); }
    EngineResult setSemitoneShift(int semitones) override { return real_.setSemitoneShift(semitones); }
    std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) override
    {
        ++processed;
        return real_.process(out, in, frames);
    }
    long processed = 0;

private:
    PitchEngine& real_;
};

using platform::TerminationWatcher;
using testsupport::le32;
using testsupport::runFor;

// Blocks received, processed and dropped between two points of a run.
struct Counts {
    long received = 0;
    long processed = 0;
    long written = 0;
    long dropped() const { return received - processed; }
};

class TweetleServerFaults : public testsupport::PrivateServerTest {
protected:
    void SetUp() override
    {
        PrivateServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(desktop_.isValid());
        shell_.desktop = desktop_.path();
        setShellService(&shell_);
        setMixerService(&mixer_);
        setWavFileService(nullptr);  // real files
        savedMute = 0;
        writtenMute = 0;
        recordingTarget = {};
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString&) { boxes_.push_back(text); });

        audio_ = std::make_unique<CountingWaveAudio>(*real_);
        realEngine_ = makePitchShifterEngine();
        engine_ = std::make_unique<CountingEngine>(*realEngine_);
        window_ = std::make_unique<MainWindow>(*audio_, *engine_, WindowOptions{6, QStringLiteral("/usr/bin/tweetle")});
        window_->setQuitHandler([this](int) { ++quits_; });
        audio_->tapping = [this] { return window_->isRecording(); };
        window_->show();
        runFor(100);
        if (window_->audioState() == 0)
            window_->command(window_->controls().startButton);
        ASSERT_EQ(window_->audioState(), 1) << "the loop did not start on the private server";
        runFor(800);  // past the engine's build-up
    }

    void TearDown() override
    {
        window_.reset();
        engine_.reset();
        realEngine_.reset();
        audio_.reset();
        wavFinish();
        platform::setMessageBoxHook({});
        setWavFileService(nullptr);
        setShellService(nullptr);
        setMixerService(nullptr);
        PrivateServerTest::TearDown();
    }

    Counts counts() const { return {audio_->requeues, engine_->processed, audio_->writes}; }
    static Counts since(const Counts& a, const Counts& b)
    {
        return {b.received - a.received, b.processed - a.processed, b.written - a.written};
    }

    // Closes like the close button; true when the window went within 3 s.
    bool closeWindow()
    {
        window_->close();
        runFor(3000, [this] { return window_->isDestroyed(); });
        return window_->isDestroyed();
    }

    QByteArray recording() const
    {
        QFile file(desktop_.filePath(QStringLiteral("Tweetle Record.wav")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file's sizes match its length; returns the data length.
    static long checkedDataBytes(const QByteArray& wav)
    {
        EXPECT_GE(wav.size(), 46);
        if (wav.size() < 46)
            return -1;
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(wav.mid(36, 6), QByteArray("\0\0data", 6)) << "18-byte fmt chunk, then data";
        EXPECT_EQ(le32(wav, 4), static_cast<std::uint32_t>(wav.size() - 8));
        EXPECT_EQ(le32(wav, 42), static_cast<std::uint32_t>(wav.size() - 46));
        return wav.size() - 46;
    }

    QTemporaryDir desktop_;
    platform::ShellDouble shell_;
    platform::MixerDouble mixer_;
    std::vector<QString> boxes_;
    std::unique_ptr<CountingWaveAudio> audio_;
    std::unique_ptr<PitchEngine> realEngine_;
    std::unique_ptr<CountingEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    int quits_ = 0;
};

TEST_F(TweetleServerFaults, ServerKilledWhileRecordingNeitherCrashesNorHangsAndTheCloseWorks)
{
    window_->controls().recordButton->click();
    runFor(50);
    ASSERT_TRUE(window_->isRecording());
    runFor(1000);
    const Counts before = counts();
    ASSERT_GT(before.written, 20) << "blocks flowed before the kill";

    ASSERT_TRUE(server_->kill());
    runFor(1500);
    EXPECT_FALSE(window_->isDestroyed()) << "losing the server must not end the program by itself";
    EXPECT_FALSE(boxes_.empty()) << "the refused buffers are reported";
    const Counts after = counts();
    runFor(500);
    EXPECT_EQ(counts().written, after.written) << "nothing is played without a server";

    ASSERT_TRUE(closeWindow()) << "the two-stage close hangs without a server";
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(mixer_.value, 0u);
    const QByteArray wav = recording();
    const long data = checkedDataBytes(wav);
    EXPECT_GE(data, static_cast<long>(audio_->written.size())) << "every played block was recorded";
    std::printf("[ server killed ] %ld blocks played before, %zu boxes, %ld bytes recorded\n", before.written,
        boxes_.size(), data);
}

// The server killed while playing and recording, started again on the same
// socket 2 s later: the recording is finished at the loss, and the loop plays
// again without the user. The time from the server's answer to the first
// block the new output took is printed (measured, not a goal of the test).
TEST_F(TweetleServerFaults, ServerRestartedWhileRecordingIsFoundAgainAndTheLoopPlaysOn)
{
    window_->controls().recordButton->click();
    runFor(500);
    ASSERT_TRUE(window_->isRecording());
    const std::size_t recordedBefore = audio_->written.size();
    ASSERT_GT(recordedBefore, 0u);

    const std::unique_ptr<QProcess> restart = server_->beginRestart(2.0);
    runFor(20000, [&] { return restart->state() == QProcess::NotRunning; });
    const double answered = platform::test::PrivateServer::answeredAt(*restart);
    ASSERT_GT(answered, 0) << "the server did not come back";
    EXPECT_FALSE(window_->isRecording()) << "the recording ended with the sound";
    const long writesAtAnswer = counts().written;
    const auto now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    runFor(10000, [&] { return !window_->loop().recovering(); });
    const double reopened = now();
    ASSERT_FALSE(window_->loop().recovering()) << "the loop did not open its devices again";
    runFor(10000, [&] { return counts().written > writesAtAnswer; });
    const double soundAgain = now();
    ASSERT_GT(counts().written, writesAtAnswer) << "nothing played after the server came back";
    std::printf("[ server restarted ] devices open again %.0f ms and the first block played %.0f ms after the "
                "server answered, %d tries to open\n",
        (reopened - answered) * 1000.0, (soundAgain - answered) * 1000.0, window_->loop().reopenTries());
    EXPECT_EQ(boxes_.size(), 1u) << "told once, the first: " << (boxes_.empty() ? "" : boxes_[0].toStdString());

    const QByteArray wav = recording();
    const long data = checkedDataBytes(wav);
    // What was played until the loss, and at most the one block that the
    // gone output refused, as any refused block is kept.
    EXPECT_GE(static_cast<std::size_t>(data), audio_->written.size());
    EXPECT_LE(static_cast<std::size_t>(data), audio_->written.size() + DuplexLoop::kBlockBytes);
    EXPECT_EQ(std::memcmp(wav.constData() + 46, audio_->written.data(), audio_->written.size()), 0);

    const Counts resumed = counts();
    runFor(2000);
    EXPECT_GT(counts().written - resumed.written, 50) << "the loop runs on";
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(quits_, 1);
}

TEST_F(TweetleServerFaults, StalledSpeakerDropsBlocksAtTheCapAndKeepsTheQueueBounded)
{
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "on PipeWire a suspended sink does not stop the play streams into it: no stall to test";
    const Counts start = counts();
    runFor(1500);
    const Counts normal = since(start, counts());

    ASSERT_TRUE(server_->pactl({"suspend-sink", "ve_speaker", "1"}));
    const Counts stallStart = counts();
    int maxQueued = 0;
    runFor(2500, [&] {
        maxQueued = std::max(maxQueued, window_->loop().playQueued());
        return false;
    });
    const Counts stalled = since(stallStart, counts());
    ASSERT_TRUE(server_->pactl({"suspend-sink", "ve_speaker", "0"}));
    runFor(500);
    const Counts resumeStart = counts();
    runFor(1500, [&] {
        maxQueued = std::max(maxQueued, window_->loop().playQueued());
        return false;
    });
    const Counts resumed = since(resumeStart, counts());

    std::printf("[ stalled speaker ] normal 1.5 s: %ld blocks, %ld dropped; stalled 2.5 s: %ld blocks, %ld dropped, "
                "%ld written; resumed 1.5 s: %ld blocks, %ld dropped; most play buffers queued %d\n",
        normal.received, normal.dropped(), stalled.received, stalled.dropped(), stalled.written, resumed.received,
        resumed.dropped(), maxQueued);
    RecordProperty("dropped_while_stalled", static_cast<int>(stalled.dropped()));
    EXPECT_GT(stalled.received, 0) << "the microphone kept delivering";
    EXPECT_GT(stalled.dropped(), 0) << "blocks are dropped once ten play buffers wait";
    EXPECT_LE(maxQueued, 10) << "the play queue, and with it the latency, is capped";
    EXPECT_GT(resumed.written, 0) << "playing resumes with the speaker";
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(quits_, 1);
}

TEST_F(TweetleServerFaults, HeavyCpuLoadFromOtherProcessesIsSurvivedAndDropsAreCounted)
{
    const QString yes = testsupport::CpuLoad::program();
    if (yes.isEmpty())
        GTEST_SKIP() << "no 'yes' program to load the processor with";
    const int hogs = testsupport::CpuLoad::machineWide();
    testsupport::CpuLoad load;
    ASSERT_TRUE(load.start(yes, hogs));
    const Counts start = counts();
    runFor(4000);
    const Counts loaded = since(start, counts());
    load.stop();
    std::printf("[ cpu load ] %d busy processes for 4 s: %ld blocks received (%.0f expected), %ld dropped, %ld "
                "played\n",
        hogs, loaded.received, 4.0 * 44100 / 512, loaded.dropped(), loaded.written);
    RecordProperty("dropped_under_load", static_cast<int>(loaded.dropped()));
    EXPECT_GT(loaded.received, 0);
    EXPECT_GT(loaded.written, 0) << "the loop kept playing";
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(closeWindow());
}

TEST_F(TweetleServerFaults, DiskFullWhileRecordingEndsTheRecordingWithAConsistentFile)
{
    testsupport::FileSizeLimit fileLimit;
    ASSERT_TRUE(fileLimit.set(46 + 40000));  // about 0.45 s of sound

    window_->controls().recordButton->click();
    runFor(1500);
    const bool stillRecording = window_->isRecording();
    ASSERT_TRUE(fileLimit.restore());

    EXPECT_FALSE(stillRecording) << "a full disk ends the recording";
    EXPECT_EQ(boxes_, std::vector<QString>{QString::fromLatin1(kRecordingWriteFailedText)});
    const Counts before = counts();
    runFor(500);
    EXPECT_GT(counts().written, before.written) << "the sound goes on";

    const QByteArray wav = recording();
    const long data = checkedDataBytes(wav);
    EXPECT_LE(wav.size(), 46 + 40000);
    EXPECT_GT(data, 0);
    ASSERT_LE(static_cast<std::size_t>(data), audio_->written.size());
    EXPECT_EQ(std::memcmp(wav.constData() + 46, audio_->written.data(), static_cast<std::size_t>(data)), 0)
        << "the file holds the first played blocks";
    ASSERT_TRUE(closeWindow());
}

TEST_F(TweetleServerFaults, TerminatedWhileRecordingLeavesTheWrittenBlocksWithCorrectSizes)
{
    TerminationWatcher watcher;
    ASSERT_TRUE(watcher.isActive());
    QObject::connect(
        &watcher, &TerminationWatcher::requested, window_.get(), [this](int) { window_->postMessage(WM_CLOSE); });
    window_->controls().recordButton->click();
    runFor(1500);
    ASSERT_TRUE(window_->isRecording());

    ASSERT_EQ(std::raise(SIGTERM), 0);
    runFor(3000, [this] { return window_->isDestroyed(); });
    ASSERT_TRUE(window_->isDestroyed()) << "SIGTERM closes like the close button";
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(mixer_.value, 0u);

    const QByteArray wav = recording();
    const long data = checkedDataBytes(wav);
    ASSERT_GT(audio_->written.size(), 50u * 1024u);
    ASSERT_EQ(static_cast<std::size_t>(data), audio_->written.size());
    EXPECT_EQ(std::memcmp(wav.constData() + 46, audio_->written.data(), audio_->written.size()), 0);
    EXPECT_TRUE(boxes_.empty());
}

#ifdef TWEETLE_PROGRAM
// The real program: its server dies under it, then it is asked to terminate.
TEST(TweetleProgramServerFaults, ProgramSurvivesItsServerDyingAndEndsCleanlyOnSigterm)
{
    if (std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "PULSE_SERVER is unset: no sound server in this environment (scripts/sound-server.sh)";
    platform::test::PrivateServer server;
    ASSERT_TRUE(server.ok());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(server.server()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TWEETLE_PROGRAM), {QStringLiteral("3")});
    ASSERT_TRUE(program.waitForStarted(5000));
    EXPECT_FALSE(program.waitForFinished(1500)) << "the program ended by itself";
    ASSERT_TRUE(server.kill());
    EXPECT_FALSE(program.waitForFinished(1500))
        << "losing the server ended the program: " << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(10000);
    if (!ended) {
        program.kill();
        program.waitForFinished(3000);
    }
    const QByteArray err = program.readAllStandardError();
    ASSERT_TRUE(ended) << "the program hangs on SIGTERM without its server";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();
}
#endif

// Devices that come and go on the real server while the loop runs: the
// output list follows each within a moment, and with no device chosen the
// loop moves to the desktop's new default and back when that goes. The
// times from pactl's return to the list's change and from the new default to
// the first block played there are printed.
TEST_F(TweetleServerFaults, ListsAndTheLoopFollowDevicesThatComeAndGo)
{
    QComboBox* outputs = window_->controls().outputList;
    const auto listed = [outputs] { return outputs->findText(QStringLiteral("Hotplug")) >= 0; };
    ASSERT_FALSE(listed());
    QElapsedTimer timer;

    ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "sink_name=ve_hotplug", "rate=44100", "channels=1",
        "sink_properties=device.description=Hotplug"}));
    timer.start();
    runFor(3000, listed);
    const qint64 addedMs = timer.elapsed();
    ASSERT_TRUE(listed()) << "the added speaker is not listed";
    EXPECT_EQ(server_->streamsOn(QStringLiteral("ve_hotplug")), 0) << "a device added beside the default is not used";

    ASSERT_TRUE(server_->pactl({"set-default-sink", "ve_hotplug"}));
    timer.restart();
    runFor(5000, [&] { return server_->streamsOn(QStringLiteral("ve_hotplug")) == 1; });
    ASSERT_EQ(server_->streamsOn(QStringLiteral("ve_hotplug")), 1) << "the loop did not move to the new default";
    const Counts atMove = counts();
    runFor(3000, [&] { return !window_->loop().recovering() && counts().written > atMove.written; });
    const qint64 movedMs = timer.elapsed();
    EXPECT_GT(counts().written, atMove.written) << "nothing played on the new default";
    EXPECT_EQ(outputs->currentText(), QStringLiteral("Hotplug"));

    // The default in use goes: the loop ends up on the next default, the list without it.
    ASSERT_TRUE(server_->unloadDevice(QStringLiteral("ve_hotplug")));
    timer.restart();
    runFor(3000, [&] { return !listed(); });
    const qint64 removedMs = timer.elapsed();
    EXPECT_FALSE(listed()) << "the removed speaker is still listed";
    runFor(5000, [&] { return !window_->loop().recovering() && window_->loop().outputOpen(); });
    const Counts afterRemoval = counts();
    runFor(3000, [&] { return counts().written > afterRemoval.written; });
    EXPECT_GT(counts().written, afterRemoval.written) << "the loop is stuck after its speaker went";
    EXPECT_LE(boxes_.size(), 1u) << "at most the loss of the speaker in use is told";
    EXPECT_TRUE(closeWindow());
    std::printf("[ devices ] listed %lld ms after the sink was added, unlisted %lld ms after it went; the first block "
                "on the new default %lld ms after it changed\n",
        static_cast<long long>(addedMs), static_cast<long long>(removedMs), static_cast<long long>(movedMs));
}

}  // namespace
}  // namespace tweetle::test
