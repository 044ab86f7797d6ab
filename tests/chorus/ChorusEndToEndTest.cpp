// One run on the private sound server: a 1000 Hz tone played into the virtual
// microphone goes through voice 1 at slider 50 (factor 0.5, an octave up) and
// comes out at the virtual speaker near 2000 Hz.
#include "tests/chorus/ChorusTestSupport.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pulse/PulseWaveAudio.h"
#include "tests/support/Signals.h"

namespace {

// The form's audio, the two pacat streams and the analysis have to agree on this rate; the pacat
// arguments spell it out again as text.
constexpr int kRate = 22050;

// Power of `frequency` in `x` (Goertzel over segments of 2048 samples, about
// 11 Hz wide, averaged). Short segments because each block is built afresh:
// the shifted tone restarts every 46 ms, so its energy lies on lines 21.5 Hz
// apart that a long, narrow analysis would miss.
double powerAt(const std::vector<double>& x, double frequency)
{
    constexpr std::size_t kSegment = 2048;
    double sum = 0.0;
    std::size_t segments = 0;
    // Only whole segments count. The 33075 samples measured below give 16 segments, and the last
    // 307 are left out.
    for (std::size_t start = 0; start + kSegment <= x.size(); start += kSegment, ++segments)
        sum += testsupport::goertzelPower(x.data() + start, kSegment, frequency, kRate) /
               (static_cast<double>(kSegment) * kSegment);
    // Input shorter than one segment has a power of 0 instead of a division by zero.
    return segments > 0 ? sum / static_cast<double>(segments) : 0.0;
}

// Keeps Qt's event loop turning for the given time, so that the form can go on handling its audio;
// a plain sleep would hold up its events. The short pause in each round keeps the loop from using
// a whole processor core.
void runFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

using ChorusEndToEnd = ChorusFixture;

TEST_F(ChorusEndToEnd, ToneThroughOneVoiceAtFiftyComesOutAnOctaveHigher)
{
    // The devices named below exist only on the private server, so the test is skipped without it
    // instead of failing.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "PULSE_SERVER is unset: no private sound server (scripts/sound-server.sh)";
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    if (pacat.isEmpty())
        GTEST_SKIP() << "pacat is not installed";

    // Six seconds of a 1000 Hz tone, signed 16-bit, half scale.
    const QString tonePath = dir_.filePath(QStringLiteral("tone.raw"));
    {
        // 6 * 22050 = 132300 samples, longer than the three seconds the form runs, so the input
        // does not end during the run.
        std::vector<std::int16_t> tone(static_cast<std::size_t>(6 * kRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(
                std::lround(16000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate)));
        // The file is closed at the end of this block, so all samples are on disk before the
        // player opens it.
        QFile f(tonePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(tone.data()), static_cast<qint64>(tone.size() * sizeof(std::int16_t)));
    }
    const QStringList format{
        QStringLiteral("--rate=22050"), QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")};

    platform::PulseWaveAudio audio;
    auto form = std::make_unique<TForm1>(audio, registryFile_);
    form->show();
    // A message box at this point would mean that the form reported a problem on opening; its text
    // goes into the failure message.
    ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString() << " / " << boxes_.front().title.toStdString();
    form->CheckBox1->setChecked(true);
    form->ScrollBar1->setValue(50);

    const QString recordedPath = dir_.filePath(QStringLiteral("speaker.raw"));
    QProcess recorder;
    recorder.setStandardOutputFile(recordedPath);
    // The monitor source of the virtual speaker delivers what is played into it. The recorder
    // starts before the form does, so the beginning of the output is not missed.
    recorder.start(pacat, QStringList{QStringLiteral("--record"), QStringLiteral("--device=ve_speaker.monitor"),
                              QStringLiteral("--latency-msec=20")} +
                              format);
    ASSERT_TRUE(recorder.waitForStarted(5000));
    QProcess player;
    player.setStandardInputFile(tonePath);
    player.start(pacat, QStringList{QStringLiteral("--playback"), QStringLiteral("--device=ve_micfeed"),
                            QStringLiteral("--latency-msec=20")} +
                            format);
    ASSERT_TRUE(player.waitForStarted(5000));

    form->BitBtn1->click();
    runFor(3000);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form->recordCount(), 4);

    form->close();
    const QDeadlineTimer drain(5000);
    // The window stays visible until its devices have drained, which needs events to be handled;
    // the deadline keeps a stuck device from hanging the test.
    while (form->isVisible() && !drain.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(form->isVisible()) << "both devices drained";
    EXPECT_EQ(form->liveBuffers(), 0u);
    // Destroyed while the sound server streams are still running, and before the recording is
    // examined.
    form.reset();
    recorder.terminate();
    player.terminate();
    // The recording is read only after the recorder has been given time to exit and finish its
    // output.
    recorder.waitForFinished(5000);
    player.waitForFinished(5000);

    QFile f(recordedPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    std::vector<double> all(static_cast<std::size_t>(raw.size()) / 2);
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::int16_t s;
        // Copied bytewise because the byte array promises no alignment for 16-bit values.
        std::memcpy(&s, raw.constData() + 2 * i, 2);
        all[i] = s;
    }
    // Measure a stretch well inside the sung part: from 1 s to 2.5 s.
    ASSERT_GT(all.size(), static_cast<std::size_t>(5 * kRate / 2)) << "the speaker was not recorded long enough";
    // Samples 22050 up to 55125, which leaves out the start of the stream; the assertion above
    // makes sure that they exist.
    const std::vector<double> part(all.begin() + kRate, all.begin() + 5 * kRate / 2);
    double rms = 0.0;
    for (const double v : part)
        rms += v * v;
    rms = std::sqrt(rms / static_cast<double>(part.size()));
    // Checked before the pitch, since a search for a peak in silence would still return some
    // frequency.
    EXPECT_GT(rms, 1000.0) << "the speaker stayed silent";

    double peak = 0.0;
    // Below any real power, so the first frequency tried always becomes the first peak.
    double peakPower = -1.0;
    // The 5 Hz steps are finer than the roughly 11 Hz width of the analysis, so a tone cannot slip
    // between two of them. Both 1000 and 2000 Hz lie on the grid.
    for (double hz = 200.0; hz <= 5000.0; hz += 5.0) {
        const double p = powerAt(part, hz);
        if (p > peakPower) {
            peakPower = p;
            peak = hz;
        }
    }
    EXPECT_NEAR(peak, 2000.0, 50.0);
    // A factor of 10 in power is 10 dB. A voice that let the tone through unshifted would peak at
    // 1000 Hz and fail both checks.
    EXPECT_GT(peakPower, 10.0 * powerAt(part, 1000.0)) << "the input tone must be mostly gone";
    std::printf("[ measured ] peak %.0f Hz, %.1f dB above 1000 Hz, rms %.0f\n", peak,
        10.0 * std::log10(peakPower / powerAt(part, 1000.0)), rms);
}

}  // namespace
