// tweetle on the private sound server (scripts/sound-server.sh): a tone
// played into the virtual microphone comes out of the virtual speaker an
// octave up at +12, a recording made meanwhile holds exactly the played
// blocks, and the microphone-to-speaker latency is measured on the rig's
// shared clock (left = microphone feed, right = speaker).

#include "voicechanger/MainWindow.h"
#include "voicechanger/MicMute.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/WavRecording.h"

#include "platform/desktop/MessageBox.h"
#include "platform/desktop/MixerDouble.h"
#include "platform/pulse/PulseWaveAudio.h"
#include "platform/desktop/ShellDouble.h"

#include "tests/support/ServerRun.h"
#include "tests/support/Signals.h"
#include "tests/support/TappedWaveAudio.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace tweetle::test {
namespace {

// Runs the real window, engine and sound backend against doubles for the shell and mixer, while
// two pacat processes stand outside: one plays the tone in, the other captures both sides. The
// capture must run before the tone starts, and the recording must span the whole tone. What was
// captured is analysed once the window has closed, and the file is compared with the tap's bytes
// after the window is gone.
constexpr int kRate = 44100;

using testsupport::le32;
using testsupport::runFor;
using testsupport::TappedWaveAudio;

TEST(TweetleEndToEnd, ToneComesOutAnOctaveUpAndTheRecordingHoldsThePlayedBlocks)
{
    // Without this variable a PulseAudio client falls back to the default server, and the test
    // would play and record on the desktop's own devices.
    if (std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "PULSE_SERVER is unset: no private sound server (scripts/sound-server.sh)";
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    if (pacat.isEmpty())
        GTEST_SKIP() << "pacat is not installed";

    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    platform::ShellDouble shell;
    // The recording is written to the shell's desktop folder, so it lands in the temporary
    // directory and is read back from there below.
    shell.desktop = desktop.path();
    platform::MixerDouble mixer;
    setShellService(&shell);
    setMixerService(&mixer);
    setWavFileService(nullptr);  // a real file
    std::vector<QString> boxes;
    // Collecting the texts keeps a modal box from stalling the test; the list must be empty at the
    // end.
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString&) { boxes.push_back(text); });
    recordingTarget = {};

    // Declared outside the block because the window is given references to the backend and the
    // engine, and the tapped bytes are read after it is gone.
    platform::PulseWaveAudio real;
    TappedWaveAudio audio(real);
    const std::unique_ptr<PitchEngine> engine = makePitchShifterEngine();
    int quits = 0;
    {
        MainWindow window(audio, *engine, WindowOptions{12, QStringLiteral("/usr/bin/tweetle")});
        window.setQuitHandler([&](int) { ++quits; });
        // Limits the tap to the time the window records, which makes its bytes comparable with the
        // file. The lambda refers to the window, so it must not run after the block ends.
        audio.tapping = [&window] { return window.isRecording(); };
        window.show();

        // Device 0 of each kind is the server's default: ve_mic and ve_speaker.
        QComboBox* in = window.controls().inputList;
        QComboBox* out = window.controls().outputList;
        ASSERT_GE(in->count(), 1);
        ASSERT_GE(out->count(), 1);
        EXPECT_EQ(in->itemText(0), "Virtual Microphone");
        EXPECT_EQ(out->itemText(0), "Virtual Speaker");
        runFor(100);
        // Only state 0, not started, gets a press of Start; a failed open leaves a negative state
        // and fails the assertion.
        if (window.audioState() == 0)
            window.command(window.controls().startButton);
        ASSERT_EQ(window.audioState(), 1);

        // Both sides on one clock.
        QProcess rig;
        rig.start(
            pacat, {QStringLiteral("--record"), QStringLiteral("--device=ve_rig.monitor"),
                       QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--latency-msec=10"), QStringLiteral("--raw")});
        ASSERT_TRUE(rig.waitForStarted(3000));
        QByteArray rigBytes;
        // Collects output as it arrives while events are processed; what is left at exit is read
        // after the process has ended.
        QObject::connect(&rig, &QProcess::readyReadStandardOutput, [&] { rigBytes += rig.readAllStandardOutput(); });

        runFor(600);  // the engine builds up its backlog on silence
        window.controls().recordButton->click();
        runFor(50);
        ASSERT_TRUE(window.isRecording());

        // 0.3 s silence, 2 s of 440 Hz, 0.5 s silence into the microphone feed.
        std::vector<std::int16_t> tone(static_cast<std::size_t>(kRate * 2.8), 0);
        const std::size_t toneStart = static_cast<std::size_t>(kRate * 0.3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kRate * 2); ++i)
            tone[toneStart + i] = static_cast<std::int16_t>(
                8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
        QProcess player;
        player.start(
            pacat, {QStringLiteral("--playback"), QStringLiteral("--device=ve_micfeed"), QStringLiteral("--rate=44100"),
                       QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--latency-msec=20"), QStringLiteral("--raw")});
        ASSERT_TRUE(player.waitForStarted(3000));
        player.write(reinterpret_cast<const char*>(tone.data()), static_cast<qint64>(tone.size() * 2));
        // End of input makes pacat exit once it has played everything, which is what the wait
        // below looks for.
        player.closeWriteChannel();
        // The play queue's depth is part of the latency; sample it.
        QElapsedTimer phase;
        phase.start();
        double queuedSum = 0;
        int samples = 0;
        // Each poll takes one sample of the queue and ends the wait when the player has exited; 8
        // s is only the cap.
        runFor(8000, [&] {
            queuedSum += window.loop().playQueued();
            ++samples;
            return player.state() == QProcess::NotRunning;
        });
        std::printf("[ latency  ] tone played in %lld ms, play buffers queued on average: %.2f\n",
            static_cast<long long>(phase.elapsed()), samples > 0 ? queuedSum / samples : 0.0);
        // Gives sound still queued behind the tone time to reach the speaker and the capture.
        runFor(500);

        window.controls().recordButton->click();
        runFor(50);
        ASSERT_FALSE(window.isRecording());
        rig.terminate();
        rig.waitForFinished(3000);
        rigBytes += rig.readAllStandardOutput();

        phase.restart();
        window.close();
        // The first close only starts the drain, so the window is destroyed some time later, while
        // events run.
        runFor(3000, [&] { return window.isDestroyed(); });
        std::printf("[ latency  ] drained and closed in %lld ms\n", static_cast<long long>(phase.elapsed()));
        EXPECT_TRUE(window.isDestroyed());
        EXPECT_EQ(quits, 1);

        // The rig: left is the microphone, right the speaker.
        const auto* frames = reinterpret_cast<const std::int16_t*>(rigBytes.constData());
        // A stereo frame of 16-bit samples takes 4 bytes; the division drops an incomplete last
        // frame.
        const std::size_t n = static_cast<std::size_t>(rigBytes.size()) / 4;
        std::vector<double> mic(n);
        std::vector<double> spk(n);
        for (std::size_t i = 0; i < n; ++i) {
            mic[i] = frames[2 * i];
            spk[i] = frames[2 * i + 1];
        }
        const std::size_t micOnset = testsupport::onset(mic, 2000);
        ASSERT_NE(micOnset, std::string::npos) << "the tone never reached the microphone";
        double spkMax = 0;
        for (double v : spk)
            spkMax = std::max(spkMax, std::abs(v));
        ASSERT_GT(spkMax, 1000) << "nothing came out of the speaker";
        // The threshold follows the speaker's own peak, since the engine may change the level: a
        // peak of 6000 gives 1500. Starting at the microphone's onset ignores earlier noise.
        const std::size_t spkOnset = testsupport::onset(spk, spkMax * 0.25, micOnset);
        ASSERT_NE(spkOnset, std::string::npos);
        ASSERT_GT(spkOnset, micOnset);
        // Both onsets are frame positions in one capture, so 4410 frames apart means 100 ms.
        const double latencyMs = 1000.0 * static_cast<double>(spkOnset - micOnset) / kRate;
        std::printf("[ latency  ] microphone to speaker: %.1f ms\n", latencyMs);
        ::testing::Test::RecordProperty("latency_ms", static_cast<int>(std::lround(latencyMs)));

        // Half a second in, the tone is steady, and 16384 frames (about 0.37 s) end well before
        // its 2 s are over. The assertion keeps the analysis inside the capture.
        const std::size_t from = spkOnset + kRate / 2;
        ASSERT_LT(from + 16384, spk.size());
        EXPECT_NEAR(testsupport::peakFrequency(spk.data() + from, 16384, kRate, 200, 2000), 880.0, 15.0);
        // Shows that the feed itself was still at 440 Hz, so the doubling comes from the engine.
        // This range starts earlier than the speaker's, so the bound checked above covers it too.
        EXPECT_NEAR(testsupport::peakFrequency(mic.data() + micOnset + kRate / 2, 16384, kRate, 200, 2000), 440.0, 5.0);
    }

    // The recording holds exactly what was written to the speaker while it ran.
    QFile file(desktop.filePath(QStringLiteral("Tweetle Record.wav")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    ASSERT_GE(wav.size(), 46);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The header takes 46 bytes, with the data length at offset 42 and the RIFF length, file size
    // less 8, at offset 4. For 204800 data bytes the file has 204846 and offset 4 holds 204838.
    EXPECT_EQ(le32(wav, 42), static_cast<std::uint32_t>(wav.size() - 46));
    EXPECT_EQ(le32(wav, 4), static_cast<std::uint32_t>(wav.size() - 8));
    // More than 100 blocks, about 1.2 s of sound, so that an empty file cannot pass by matching an
    // empty tap.
    ASSERT_GT(audio.written.size(), 100u * 1024u);
    ASSERT_EQ(static_cast<std::size_t>(wav.size() - 46), audio.written.size());
    EXPECT_EQ(std::memcmp(wav.constData() + 46, audio.written.data(), audio.written.size()), 0);
    EXPECT_TRUE(boxes.empty());

    // The hook and both services refer to locals of this test and must be unset before those go
    // out of scope.
    platform::setMessageBoxHook({});
    setShellService(nullptr);
    setMixerService(nullptr);
}

}  // namespace
}  // namespace tweetle::test
