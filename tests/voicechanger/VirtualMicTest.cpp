// tweetle's virtual microphone: the entry in the output list, what a separate
// recording client reads from "Tweetle Microphone", hear-myself in the
// window's context menu, a server that refuses the modules, what the program
// leaves on the server after each way of ending, a SIGKILL included, and a
// running program keeping its set from another copy.
// Each case on a private sound server of its own.

#include "voicechanger/MainWindow.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/Strings.h"

#include "tests/voicechanger/TweetleFixture.h"
#include "platform/pulse/VirtualMic.h"
#include "platform/pulse/VirtualMicAudio.h"
#include "tests/platform/SoundRig.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/ServerRun.h"

#include <QAction>
#include <QComboBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tweetle::test {
namespace {

using platform::VirtualMic;
using platform::VirtualMicAudio;
using platform::VirtualMicNames;
using platform::VirtualMicState;
using testsupport::runFor;

const VirtualMicNames kNames = VirtualMicNames::forProgram("tweetle", "Tweetle");

std::vector<double> tail(const std::vector<std::int16_t>& samples, double fraction)
{
    std::vector<double> x = platform::test::channel(samples, 1, 0);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(x.size()) * (1 - fraction)));
    return x;
}

class TweetleVirtualMicTest : public testsupport::PrivateServerTest {
protected:
    void SetUp() override
    {
        PrivateServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString& title) {
            boxes.push_back({text, title});
        });
        installServiceDoubles(mixer, shell, files);
    }

    void TearDown() override
    {
        window.reset();
        audio.reset();
        mic.reset();
        removeServiceDoubles();
        platform::setMessageBoxHook({});
        PrivateServerTest::TearDown();
    }

    // The window as the program makes it, on `server` (this case's own by default).
    MainWindow& open(int pitch, bool chooseVirtualMic, const std::string& server = {})
    {
        const std::string& on = server.empty() ? server_->server() : server;
        if (!server.empty()) {
            platform::PulseWaveAudio::Options options;
            options.server = server;
            other = std::make_unique<platform::PulseWaveAudio>(options);
        }
        mic = std::make_unique<VirtualMic>(kNames, on);
        audio = std::make_unique<VirtualMicAudio>(
            server.empty() ? *real_ : *other, *mic, std::vector{kNames.sinkName}, std::vector{kNames.sourceName});
        // As main does: the microphone made before the window, which chooses it once it is there.
        const bool chosen = chooseVirtualMic && mic->open();
        window = std::make_unique<MainWindow>(
            *audio, *engine, WindowOptions{pitch, QStringLiteral("/usr/bin/tweetle"), mic.get(), chosen});
        window->setQuitHandler([this](int) { ++quits; });
        window->show();
        return *window;
    }

    VirtualMicState state() const { return VirtualMic::inspect(server_->server(), kNames); }

    // 440 Hz into the rig's microphone while `source` is recorded for `seconds`.
    std::vector<std::int16_t> singAndRecord(const char* source, double seconds)
    {
        const std::string& server = server_->server();
        platform::test::Feed feed(
            server.c_str(), "ve_micfeed", platform::test::toneBurst(440, 0.3, 0.0, seconds + 3.0, 0.0));
        runFor(400);  // the engine's backlog and the streams settle
        platform::test::Capture capture(server.c_str(), source, 1, static_cast<std::size_t>(44100 * seconds));
        // The window's loop runs on this thread: keep it running until the capture ends.
        runFor(static_cast<int>(seconds * 1000) + 2500, [&] { return capture.done(); });
        EXPECT_TRUE(capture.done());
        return capture.samples();
    }

    const std::unique_ptr<PitchEngine> engine = makePitchShifterEngine();
    platform::MixerDouble mixer;
    platform::ShellDouble shell;
    platform::MmioFileDouble files;
    std::vector<Box> boxes;
    int quits = 0;
    std::unique_ptr<platform::PulseWaveAudio> other;
    std::unique_ptr<VirtualMic> mic;
    std::unique_ptr<VirtualMicAudio> audio;
    std::unique_ptr<MainWindow> window;
};

TEST_F(TweetleVirtualMicTest, TheChosenMicrophoneCarriesTheVoiceAnOctaveUpToAnotherProgram)
{
    MainWindow& w = open(12, true);
    QComboBox* out = w.controls().outputList;
    ASSERT_GE(out->count(), 2);
    EXPECT_EQ(out->itemText(out->count() - 1), "Tweetle Microphone (for other programs)");
    EXPECT_EQ(out->currentIndex(), out->count() - 1);
    // The set's own devices are no choice in the lists.
    for (QComboBox* list : {w.controls().inputList, out})
        for (int i = 0; i < list->count(); ++i)
            EXPECT_FALSE(list->itemText(i).startsWith("Tweetle Microphone") && i != out->count() - 1)
                << list->itemText(i).toStdString();
    // Made at once, for other programs to pick before the voice starts.
    EXPECT_EQ(state().holders, 1);
    EXPECT_EQ(state().sources, 1);

    runFor(100);
    if (w.audioState() == 0)
        w.command(w.controls().startButton);
    ASSERT_EQ(w.audioState(), 1);
    EXPECT_TRUE(boxes.empty());

    const std::vector<double> x = tail(singAndRecord("tweetle_mic", 1.5), 0.6);
    const double hz = platform::test::peakFrequency(x, 44100);
    std::printf("[ virtual  ] 440 Hz in at +12, read from Tweetle Microphone: %.1f Hz\n", hz);
    EXPECT_NEAR(hz, 880, 5);
    // Nothing of it on the real output.
    const std::vector<std::int16_t> speaker = singAndRecord("ve_speaker.monitor", 0.6);
    double peak = 0;
    for (std::int16_t s : speaker)
        peak = std::max(peak, std::abs(s / 32768.0));
    EXPECT_LT(peak, 0.001);

    w.close();
    runFor(3000, [&] { return quits > 0; });
    EXPECT_EQ(quits, 1);
}

// Milliseconds from the rig's microphone to its speaker for a 1 kHz burst,
// on the rig's one clock (left = microphone, right = speaker).
double rigDelayMs(const std::string& server)
{
    platform::test::Capture rig(server.c_str(), "ve_rig.monitor", 2, 44100 * 3);
    runFor(300);
    platform::test::Feed feed(server.c_str(), "ve_micfeed", platform::test::toneBurst(1000, 0.5, 0.0, 0.4, 0.0));
    runFor(8000, [&] { return rig.done(); });  // the window's loop runs on this thread
    const std::vector<std::int16_t>& samples = rig.samples();
    const std::size_t from = platform::test::onset(platform::test::channel(samples, 2, 0), 0.1);
    const std::size_t to = platform::test::onset(platform::test::channel(samples, 2, 1), 0.05, from);
    if (from == std::string::npos || to == std::string::npos)
        return -1;
    return static_cast<double>(to - from) * 1000.0 / 44100;
}

TEST_F(TweetleVirtualMicTest, LatencyThroughTheMicrophoneIsMeasured)
{
    // A recording client stands in as a loopback to the speaker: once from
    // the real microphone, once from Tweetle Microphone. The difference is
    // what the voice changer and the virtual microphone add for another
    // program, beyond recording the microphone itself.
    const std::string& server = server_->server();
    auto loopback = [&](const char* source) {
        QProcess p;
        p.start("pactl", {"-s", QString::fromStdString(server), "load-module", "module-loopback",
                             QStringLiteral("source=%1 sink=ve_speaker latency_msec=20").arg(source)});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    auto unload = [&](const QString& module) {
        QProcess p;
        p.start("pactl", {"-s", QString::fromStdString(server), "unload-module", module});
        p.waitForFinished(10000);
    };
    const QString direct = loopback("ve_mic");
    ASSERT_FALSE(direct.isEmpty());
    runFor(1500);
    const double plain = rigDelayMs(server);
    unload(direct);

    MainWindow& w = open(0, true);
    runFor(100);
    if (w.audioState() == 0)
        w.command(w.controls().startButton);
    ASSERT_EQ(w.audioState(), 1);
    const QString through = loopback("tweetle_mic");
    ASSERT_FALSE(through.isEmpty());
    runFor(1500);
    const double voiced = rigDelayMs(server);
    unload(through);

    // A measurement, not a goal: the burst has to arrive, and after the plain path.
    ASSERT_GT(plain, 0);
    ASSERT_GT(voiced, plain);
    std::printf("[ latency  ] microphone to speaker through a loopback of the microphone: %.1f ms; of Tweetle "
                "Microphone: %.1f ms; added by tweetle and its virtual microphone: %.1f ms\n",
        plain, voiced, voiced - plain);
}

TEST_F(TweetleVirtualMicTest, HearMyselfIsAContextMenuChoiceThatLoadsTheLoopback)
{
    MainWindow& w = open(6, true);
    QAction* hear = w.controls().hearMyself;
    ASSERT_NE(hear, nullptr);
    EXPECT_EQ(hear->text(), "Hear Myself (with Tweetle Microphone)");
    EXPECT_TRUE(hear->isCheckable());
    EXPECT_FALSE(hear->isChecked());
    EXPECT_TRUE(w.actions().contains(hear));
    EXPECT_EQ(w.contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(state().loopbacks, 0);

    hear->trigger();
    EXPECT_TRUE(hear->isChecked());
    EXPECT_EQ(state().loopbacks, 1);
    hear->trigger();
    EXPECT_FALSE(hear->isChecked());
    EXPECT_EQ(state().loopbacks, 0);
    EXPECT_TRUE(boxes.empty());
}

// The box about it is main's, shown before the window is made.
TEST_F(TweetleVirtualMicTest, ARefusingServerLeavesTheRealOutputChosenAndTheVoiceGoesThere)
{
    platform::test::PrivateServer refusing{platform::test::PrivateServer::RefusingModules{}};
    ASSERT_TRUE(refusing.ok());

    MainWindow& w = open(12, true, refusing.server());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.controls().outputList->currentIndex(), 0);
    EXPECT_FALSE(mic->isOpen());

    runFor(100);
    if (w.audioState() == 0)
        w.command(w.controls().startButton);
    EXPECT_EQ(w.audioState(), 1);
    EXPECT_TRUE(boxes.empty());
    const std::string& server = refusing.server();
    platform::test::Feed feed(server.c_str(), "ve_micfeed", platform::test::toneBurst(440, 0.3, 0.0, 4.5, 0.0));
    runFor(400);
    platform::test::Capture capture(server.c_str(), "ve_speaker.monitor", 1, 44100 * 3 / 2);
    runFor(4000, [&] { return capture.done(); });
    EXPECT_NEAR(platform::test::peakFrequency(tail(capture.samples(), 0.6), 44100), 880, 5);
}

TEST(TweetleVirtualMicEntry, TheEntryDoesNotCountForTheAutomaticStart)
{
    struct Case {
        const char* what;
        unsigned outputs;
        bool starts;
    };
    const Case cases[] = {{"one output and the entry", 1, true}, {"two outputs and the entry", 2, false}};
    QWidget owner;
    platform::setMessageBoxHook([](QWidget*, const QString&, const QString&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FakeWaveAudio fake;
        std::vector<platform::DeviceCaps> outputs;
        for (unsigned i = 0; i < c.outputs; ++i)
            outputs.push_back({"Output " + std::to_string(i), platform::kAllStandardFormats});
        fake.setOutDevices(outputs);
        VirtualMic mic(kNames, "unix:/nonexistent/native");
        VirtualMicAudio audio(fake, mic, {kNames.sinkName}, {kNames.sourceName});
        FakeEngine engine;
        platform::MixerDouble mixer;
        platform::ShellDouble shell;
        platform::MmioFileDouble files;
        installServiceDoubles(mixer, shell, files);
        {
            MainWindow w(audio, engine, WindowOptions{6, QStringLiteral("/usr/bin/tweetle"), &mic, false});
            w.setQuitHandler([](int) {});
            EXPECT_EQ(w.controls().outputList->count(), static_cast<int>(c.outputs) + 1);
            EXPECT_EQ(w.controls().outputList->currentIndex(), 0);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::sendPostedEvents();
            EXPECT_EQ(w.audioState() == 1, c.starts);
            EXPECT_FALSE(mic.isOpen());
        }
        removeServiceDoubles();
    }
    platform::setMessageBoxHook({});
}

// --- the program itself -----------------------------------------------------

class TweetleProgramTest : public TweetleVirtualMicTest {
protected:
    std::unique_ptr<QProcess> start(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(server_->server()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(TWEETLE_PROGRAM), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        runFor(10000, [&] { return state().holders == 1; });
        EXPECT_EQ(state().holders, 1);
        return p;
    }

    // The server's modules, one a line.
    std::string modules() const
    {
        QProcess p;
        p.start("pactl", {"-s", QString::fromStdString(server_->server()), "list", "modules", "short"});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
    }
};

TEST_F(TweetleProgramTest, EveryWayOfEndingRemovesTheModules)
{
    const std::string before = modules();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::unique_ptr<QProcess> p = start({"--virtual-mic", "--hear-myself", "7"});
        const VirtualMicState running = state();
        EXPECT_EQ(running.sinks, 1);
        EXPECT_EQ(running.sources, 1);
        EXPECT_EQ(running.loopbacks, 1);
        ::kill(static_cast<pid_t>(p->processId()), sig);
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_TRUE(state().modules.empty());
        EXPECT_EQ(modules(), before);
    }
}

// The owner property alone proves nothing, so a running copy is told by its
// process: the real program still keeps its set from another copy.
TEST_F(TweetleProgramTest, ARunningTweetleKeepsItsSetFromAnotherCopy)
{
    const std::unique_ptr<QProcess> p = start({"--virtual-mic"});
    const std::vector<std::uint32_t> held = state().modules;
    ASSERT_EQ(held.size(), 2u);
    VirtualMic second(kNames, server_->server());
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.lastError(), "Tweetle Microphone is in use by another running tweetle");
    EXPECT_EQ(state().modules, held);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_TRUE(state().modules.empty());
}

TEST_F(TweetleProgramTest, AfterASigkillTheNextStartKeepsOneSet)
{
    const std::string before = modules();
    std::unique_ptr<QProcess> p = start({"--virtual-mic"});
    const std::vector<std::uint32_t> made = state().modules;
    ASSERT_EQ(made.size(), 2u);
    p->kill();
    ASSERT_TRUE(p->waitForFinished(10000));
    runFor(300);
    const VirtualMicState left = state();
    EXPECT_EQ(left.holders, 0);
    EXPECT_EQ(left.modules, made);

    p = start({"--virtual-mic"});
    const VirtualMicState again = state();
    EXPECT_EQ(again.sinks, 1);
    EXPECT_EQ(again.sources, 1);
    EXPECT_EQ(again.modules, made);  // taken over, not made twice
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(modules(), before);
}

}  // namespace
}  // namespace tweetle::test
