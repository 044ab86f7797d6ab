// harmonette's virtual microphone, each case on a private sound server of its
// own: voice 1 at 50 read from "Harmonette Microphone" by a separate
// recording client, the program next to tweetle with a set each, the ways of
// ending it, and the next start after a SIGKILL.
#include "chorus/MainForm.h"

#include "platform/desktop/MessageBox.h"
#include "platform/pulse/VirtualMic.h"
#include "platform/pulse/VirtualMicAudio.h"
#include "tests/platform/SoundRig.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/ServerRun.h"
#include "tests/support/Signals.h"

#include <QCheckBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::VirtualMic;
using platform::VirtualMicNames;
using platform::VirtualMicState;
using testsupport::runFor;

const VirtualMicNames kHarmonette = VirtualMicNames::forProgram("harmonette", "Harmonette");
const VirtualMicNames kTweetle = VirtualMicNames::forProgram("tweetle", "Tweetle");

class HarmonetteVirtualMicTest : public testsupport::PrivateServerTest {
protected:
    // Asks the sound server rather than a program, so it also answers after the program has been
    // killed.
    VirtualMicState state(const VirtualMicNames& names) const { return VirtualMic::inspect(server_->server(), names); }

    // The server's modules, one a line.
    std::string modules() const
    {
        // The tests compare this text as a whole. Each line carries the module's index, so equal
        // text means the same modules and not just the same number of them.
        QProcess p;
        p.start("pactl", {"-s", QString::fromStdString(server_->server()), "list", "modules", "short"});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
    }

    // Starts a program on this case's server and waits until it holds its set.
    std::unique_ptr<QProcess> start(const char* program, const VirtualMicNames& names, const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        // PULSE_SERVER sends the child to the private server, the offscreen platform spares it a
        // display, and XDG_CONFIG_HOME keeps it away from the user's own settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(server_->server()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config_.path());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QString::fromLatin1(program), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        runFor(10000, [&] { return state(names).holders == 1; });
        // Asks again after the wait, so running out of time shows up as a failed count. EXPECT is
        // used because ASSERT cannot return from a function that yields a value.
        EXPECT_EQ(state(names).holders, 1);
        return p;
    }

    QTemporaryDir config_;
};

TEST_F(HarmonetteVirtualMicTest, VoiceOneAtFiftyIsReadAnOctaveUpFromTheMicrophone)
{
    std::vector<QString> boxes;
    // The hook holds a reference to boxes, so it must not be called once that vector is gone.
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString&) { boxes.push_back(text); });
    VirtualMic mic(kHarmonette, server_->server());
    ASSERT_TRUE(mic.open()) << mic.lastError();
    platform::VirtualMicAudio audio(*real_, mic, {}, {});
    audio.setFeedIsOutputZero(true);
    {
        // The inner block destroys the form before audio and mic, which are declared outside it.
        TForm1 form(audio, std::filesystem::path(config_.path().toStdString()) / "registry.reg");
        form.show();
        EXPECT_TRUE(boxes.empty());
        form.CheckBox1->setChecked(true);
        // Position 50 is a factor of 0.5: an output bin takes its content from the bin at half its
        // frequency, so a 1000 Hz tone comes out at 1000 / 0.5 = 2000 Hz.
        form.ScrollBar1->setValue(50);
        form.BitBtn1->click();

        const std::string& server = server_->server();
        platform::test::Feed feed(server.c_str(), "ve_micfeed", platform::test::toneBurst(1000, 0.5, 0.0, 6.0, 0.0));
        runFor(800);
        // 44100 * 3 / 2 is 66150 samples of one channel, 1.5 seconds at the 44100 Hz used for the
        // analysis below.
        platform::test::Capture capture(server.c_str(), kHarmonette.sourceName.c_str(), 1, 44100 * 3 / 2);
        // The window's loop runs on this thread: keep it running until the capture ends.
        runFor(4500, [&] { return capture.done(); });
        ASSERT_TRUE(capture.done());
        const std::vector<double> x = platform::test::channel(capture.samples(), 1, 0);
        // The search range from 200 to 5000 Hz includes the input tone, so sound passed on
        // unshifted would be reported near 1000 Hz and fail the check.
        const double hz = testsupport::peakFrequency(x.data(), x.size(), 44100, 200, 5000);
        std::printf("[ virtual  ] 1000 Hz in, voice 1 at 50, read from Harmonette Microphone: %.1f Hz\n", hz);
        EXPECT_NEAR(hz, 2000, 50);
        // Nothing of it on the real output.
        platform::test::Capture speaker(server.c_str(), "ve_speaker.monitor", 1, 22050);
        runFor(3000, [&] { return speaker.done(); });
        double peak = 0;
        for (std::int16_t s : speaker.samples())
            peak = std::max(peak, std::abs(s / 32768.0));
        // Samples are scaled to 1.0 at full range, so the limit allows a peak of 32 steps (32 /
        // 32768 = 0.00098) and refuses 33.
        EXPECT_LT(peak, 0.001);
        EXPECT_TRUE(boxes.empty());
        form.close();
        runFor(3000, [&] { return !form.isVisible(); });
    }
    platform::setMessageBoxHook({});
}

TEST_F(HarmonetteVirtualMicTest, NextToTweetleEachKeepsItsOwnSet)
{
    const std::unique_ptr<QProcess> h = start(HARMONETTE_PROGRAM, kHarmonette, {"--virtual-mic"});
    const std::unique_ptr<QProcess> t = start(TWEETLE_PROGRAM, kTweetle, {"--virtual-mic"});
    // Both programs are running here, so a count of 2 would mean that one program's set is also
    // being attributed to the other.
    for (const VirtualMicNames* names : {&kHarmonette, &kTweetle}) {
        const VirtualMicState s = state(*names);
        EXPECT_EQ(s.sinks, 1) << names->owner;
        EXPECT_EQ(s.sources, 1) << names->owner;
        EXPECT_EQ(s.holders, 1) << names->owner;
    }
    ::kill(static_cast<pid_t>(t->processId()), SIGTERM);
    ASSERT_TRUE(t->waitForFinished(10000));
    // tweetle has ended by now, so its list must be empty while harmonette keeps both modules, one
    // for the sink and one for the source, and its holder.
    EXPECT_TRUE(state(kTweetle).modules.empty());
    EXPECT_EQ(state(kHarmonette).modules.size(), 2u);
    EXPECT_EQ(state(kHarmonette).holders, 1);
    ::kill(static_cast<pid_t>(h->processId()), SIGTERM);
    ASSERT_TRUE(h->waitForFinished(10000));
    EXPECT_TRUE(state(kHarmonette).modules.empty());
}

TEST_F(HarmonetteVirtualMicTest, EveryWayOfEndingRemovesTheModulesAndASigkillLeavesOneSetForTheNextStart)
{
    // The baseline for every check of the full list below, taken before any program has started on
    // this server.
    const std::string before = modules();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        // The --hear-myself option adds a loopback, so the cleanup has to cover that module as
        // well as the sink and the source.
        const std::unique_ptr<QProcess> p = start(HARMONETTE_PROGRAM, kHarmonette, {"--virtual-mic", "--hear-myself"});
        EXPECT_EQ(state(kHarmonette).loopbacks, 1);
        ::kill(static_cast<pid_t>(p->processId()), sig);
        ASSERT_TRUE(p->waitForFinished(10000));
        // NormalExit shows that the program handled the signal and returned by itself; death by
        // the signal's default action would be reported as CrashExit.
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(modules(), before);
    }

    std::unique_ptr<QProcess> p = start(HARMONETTE_PROGRAM, kHarmonette, {"--virtual-mic"});
    const std::vector<std::uint32_t> made = state(kHarmonette).modules;
    // On Unix this sends SIGKILL, which a program cannot handle, so no cleanup runs. The modules
    // belong to the server and stay loaded.
    p->kill();
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(state(kHarmonette).modules, made);
    p = start(HARMONETTE_PROGRAM, kHarmonette, {"--virtual-mic"});
    const VirtualMicState again = state(kHarmonette);
    EXPECT_EQ(again.sinks, 1);
    EXPECT_EQ(again.sources, 1);
    // Equal indices show that the new start took over the set left behind: modules loaded afresh
    // would have been given new indices.
    EXPECT_EQ(again.modules, made);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(10000));
    // The set that was taken over must also go at a normal end, which brings the list back to what
    // it was before the first start.
    EXPECT_EQ(modules(), before);
}

}  // namespace
