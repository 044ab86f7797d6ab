// harmonette against real faults of the sound server, each on a private
// server of its own (scripts/sound-server.sh): the server killed while
// singing, the speaker stalled, and heavy CPU load from other processes.
// Nothing may crash or hang, one close request must still end the two-stage
// close, and every record buffer must be freed. While the speaker stalls,
// and after it plays again, the play queue stays at its cap. The real program, asked to end by a termination signal, closes
// through the same two-stage close and saves its sliders. Skipped when
// PULSE_SERVER is unset.

#include "chorus/MainForm.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Registry.h"
#include "tests/support/ForwardingWaveAudio.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/ServerRun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Forwards to the real devices, counting the record buffers queued and the
// play buffers accepted.
class CountingWaveAudio final : public testsupport::ForwardingWaveAudio {
public:
    using ForwardingWaveAudio::ForwardingWaveAudio;

    long adds = 0;
    long writes = 0;

    platform::MmResult inAddBuffer(platform::HWaveIn d, platform::WaveHeader& h) override
    {
        const platform::MmResult r = real_.inAddBuffer(d, h);
        adds += r == platform::kNoError ? 1 : 0;
        return r;
    }
    platform::MmResult outWrite(platform::HWaveOut d, platform::WaveHeader& h) override
    {
        const platform::MmResult r = real_.outWrite(d, h);
        writes += r == platform::kNoError ? 1 : 0;
        return r;
    }
};

using testsupport::runFor;

class ChorusServerFaults : public testsupport::PrivateServerTest {
protected:
    void SetUp() override
    {
        PrivateServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir_.isValid());
        platform::setMessageBoxHook([this](QWidget*, const QString& text, const QString&) { boxes_.push_back(text); });
        audio_ = std::make_unique<CountingWaveAudio>(*real_);
        form_ = std::make_unique<TForm1>(*audio_, std::filesystem::path(dir_.path().toStdString()) / "registry.reg");
        form_->show();
        ASSERT_NE(form_->recordDevice(), nullptr);
        ASSERT_NE(form_->playDevice(), nullptr);
        form_->BitBtn1->click();
        runFor(1000);
        ASSERT_GT(audio_->writes, 10) << "blocks flow on the private server";
    }

    void TearDown() override
    {
        form_.reset();
        audio_.reset();
        platform::setMessageBoxHook({});
        PrivateServerTest::TearDown();
    }

    // One close request; true when the window went within 3 s and freed
    // every buffer.
    bool closeForm()
    {
        form_->close();
        runFor(3000, [this] { return !form_->isVisible(); });
        EXPECT_EQ(form_->liveBuffers(), 0u) << "a record buffer was neither returned nor freed";
        EXPECT_EQ(form_->recordDevice(), nullptr);
        return !form_->isVisible();
    }

    QTemporaryDir dir_;
    std::vector<QString> boxes_;
    std::unique_ptr<CountingWaveAudio> audio_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(ChorusServerFaults, ServerKilledWhileSingingNeitherCrashesNorHangsAndTheCloseWorks)
{
    ASSERT_TRUE(server_->kill());
    runFor(1500);
    EXPECT_TRUE(form_->isVisible()) << "losing the server must not close the window by itself";
    EXPECT_FALSE(boxes_.empty()) << "the refused buffers are reported";
    EXPECT_EQ(form_->liveBuffers(), 0u) << "the returned buffers were freed";
    const long written = audio_->writes;
    runFor(500);
    EXPECT_EQ(audio_->writes, written) << "nothing is played without a server";
    EXPECT_TRUE(closeForm()) << "the two-stage close hangs without a server";
    std::printf("[ server killed ] %zu boxes\n", boxes_.size());
}

// The server killed while singing and started again on the same socket 2 s
// later: the loop sings on without the user. The time from the server's
// answer to the first block the new output took is printed.
TEST_F(ChorusServerFaults, ServerRestartedWhileSingingIsFoundAgainAndTheLoopSingsOn)
{
    const std::unique_ptr<QProcess> restart = server_->beginRestart(2.0);
    runFor(20000, [&] { return restart->state() == QProcess::NotRunning; });
    const double answered = platform::test::PrivateServer::answeredAt(*restart);
    ASSERT_GT(answered, 0) << "the server did not come back";
    const long writesAtAnswer = audio_->writes;
    const auto now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    runFor(10000, [&] { return !form_->loop().recovering(); });
    const double reopened = now();
    ASSERT_FALSE(form_->loop().recovering()) << "the loop did not open its devices again";
    runFor(10000, [&] { return audio_->writes > writesAtAnswer; });
    const double soundAgain = now();
    ASSERT_GT(audio_->writes, writesAtAnswer) << "nothing played after the server came back";
    std::printf("[ server restarted ] devices open again %.0f ms and the first block played %.0f ms after the "
                "server answered, %d tries to open\n",
        (reopened - answered) * 1000.0, (soundAgain - answered) * 1000.0, form_->loop().reopenTries());
    EXPECT_EQ(boxes_.size(), 1u) << "told once";
    const long resumed = audio_->writes;
    runFor(1000);
    EXPECT_GT(audio_->writes - resumed, 10) << "the loop runs on";
    EXPECT_TRUE(closeForm());
}

TEST_F(ChorusServerFaults, StalledSpeakerKeepsThePlayQueueAtItsCap)
{
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "on PipeWire a suspended sink does not stop the play streams into it: no stall to test";
    using chorus::ChorusLoop;
    ASSERT_TRUE(server_->pactl({"suspend-sink", "ve_speaker", "1"}));
    const long adds = audio_->adds;
    std::size_t most = 0;
    runFor(2500, [&] {
        most = std::max(most, form_->liveBuffers());
        return false;
    });
    const long recorded = audio_->adds - adds;
    const long droppedWhileStalled = form_->loop().droppedBlocks();
    ASSERT_TRUE(server_->pactl({"suspend-sink", "ve_speaker", "0"}));
    // Playing resumes, and the queue never goes above its cap again.
    const long writesAtResume = audio_->writes;
    QElapsedTimer sinceResume;
    sinceResume.start();
    qint64 settledAfterMs = -1;
    int mostWaiting = 0;
    runFor(5000, [&] {
        mostWaiting = std::max(mostWaiting, form_->playCount());
        if (form_->playCount() <= 1 && settledAfterMs < 0)
            settledAfterMs = sinceResume.elapsed();
        return false;
    });
    std::printf("[ stalled speaker ] 2.5 s stalled: %ld blocks recorded, %ld dropped, up to %zu buffers held; "
                "after resuming %ld played in 5 s, %d blocks waiting at the end, first at most one after %lld ms\n",
        recorded, droppedWhileStalled, most, audio_->writes - writesAtResume, form_->playCount(),
        static_cast<long long>(settledAfterMs));
    RecordProperty("buffers_held_while_stalled", static_cast<int>(most));
    EXPECT_GT(recorded, 20) << "the microphone kept delivering";
    EXPECT_GT(droppedWhileStalled, 10) << "the blocks the stalled speaker could not take were dropped";
    EXPECT_LE(most, static_cast<std::size_t>(ChorusLoop::kRecordBuffers + ChorusLoop::kPlayCap + 1));
    EXPECT_GT(audio_->writes - writesAtResume, 50) << "playing resumes with the speaker";
    EXPECT_LE(mostWaiting, ChorusLoop::kPlayCap) << "the stall left no more delay than the cap";
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(closeForm());
}

TEST_F(ChorusServerFaults, HeavyCpuLoadFromOtherProcessesIsSurvived)
{
    const QString yes = testsupport::CpuLoad::program();
    if (yes.isEmpty())
        GTEST_SKIP() << "no 'yes' program to load the processor with";
    const int hogs = testsupport::CpuLoad::machineWide();
    testsupport::CpuLoad load;
    ASSERT_TRUE(load.start(yes, hogs));
    const long adds = audio_->adds;
    const long writes = audio_->writes;
    std::size_t most = 0;
    runFor(4000, [&] {
        most = std::max(most, form_->liveBuffers());
        return false;
    });
    load.stop();
    std::printf("[ cpu load ] %d busy processes for 4 s: %ld blocks recorded (%.0f expected), %ld played, up to "
                "%zu buffers held\n",
        hogs, audio_->adds - adds, 4.0 * 22050 / 1024, audio_->writes - writes, most);
    EXPECT_GT(audio_->writes, writes) << "the loop kept playing";
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(closeForm());
}

#ifdef HARMONETTE_PROGRAM
// True once a client of the program is connected to `server`; the program
// sets up its signal handling before it connects.
bool programConnected(const std::string& server)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("-s"), QString::fromStdString(server), QStringLiteral("list"),
                                         QStringLiteral("short"), QStringLiteral("clients")});
    return p.waitForFinished(10000) && p.readAllStandardOutput().contains("\tharmonette");
}

// The real program asked to end by the system (kill, Ctrl-C, the end of the
// session) closes like its close button: both devices drain and the sliders
// are saved. Stored values that read back the same but are written otherwise
// show that the file was written again.
TEST(HarmonetteProgramServerFaults, TerminationSignalsTakeTheTwoStageCloseAndSaveTheSliders)
{
    if (std::getenv("PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "PULSE_SERVER is unset: no sound server in this environment (scripts/sound-server.sh)";
    platform::test::PrivateServer server;
    ASSERT_TRUE(server.ok());
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const std::filesystem::path config = std::filesystem::path(home.path().toStdString()) / ".config";
        const std::filesystem::path registryFile = config / "veldrin" / "registry.reg";
        std::filesystem::create_directories(registryFile.parent_path());
        std::ofstream(registryFile, std::ios::binary) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n"
                                                      << "\"1\"=\"+60\"\n\"2\"=\"0130\"\n\"3\"=\"80\"\n\"4\"=\"200\"\n";

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(server.server()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.string()));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(HARMONETTE_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(5000));
        bool connected = false;
        for (int i = 0; i < 100 && !connected && program.state() == QProcess::Running; ++i) {
            connected = programConnected(server.server());
            if (!connected)
                program.waitForFinished(100);
        }
        ASSERT_TRUE(connected) << "the program did not reach the sound server: "
                               << program.readAllStandardError().toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished(3000);
        }
        const QByteArray err = program.readAllStandardError();
        ASSERT_TRUE(ended) << "the program does not end on the signal";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal: " << err.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();

        platform::Registry reg(registryFile);
        ASSERT_TRUE(reg.openKey(TForm1::kRegistryKey, false));
        const char* saved[] = {"60", "130", "80", "150"};
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(reg.readString(std::to_string(n + 1)), saved[n]) << "slider " << n + 1 << " was not saved";
    }
}
#endif

// The desktop's default speaker changes while singing: the choir moves there
// by itself, without a box. The time from the change to the first sound at
// the new speaker (its monitor recorded from before the change) is printed.
TEST_F(ChorusServerFaults, SingingMovesToTheDesktopsNewDefaultSpeaker)
{
    ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "sink_name=ve_hotplug", "rate=44100", "channels=1",
        "sink_properties=device.description=Hotplug"}));
    runFor(500);
    EXPECT_EQ(server_->streamsOn(QStringLiteral("ve_hotplug")), 0) << "a speaker added beside the default is not used";
    const char* server = server_->server().c_str();
    std::vector<std::int16_t> noise(44100 * 4);
    std::uint32_t seed = 7;
    for (auto& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 16000 - 8000);
    }
    const platform::test::Feed feed(server, "ve_micfeed", std::move(noise));
    // Silence into the new speaker keeps its monitor running, so that the
    // recording's samples are counted from its start.
    const platform::test::Feed keeper(server, "ve_hotplug", std::vector<std::int16_t>(44100 * 5));
    runFor(300);
    const auto now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    platform::test::Capture capture(server, "ve_hotplug.monitor", 1, 44100 * 3);
    runFor(1000);
    const double changed = now();
    ASSERT_TRUE(server_->pactl({"set-default-sink", "ve_hotplug"}));
    runFor(6000, [&] { return capture.done(); });
    const double captureEnd = now();
    ASSERT_TRUE(capture.done());
    ASSERT_FALSE(capture.failed());
    const std::vector<std::int16_t>& heard = capture.samples();
    const auto loud = std::find_if(heard.begin(), heard.end(), [](std::int16_t v) { return std::abs(v) > 2000; });
    ASSERT_NE(loud, heard.end()) << "no sound at the new default speaker";
    // Counted back from the recording's end, which its last fragment marks
    // (to within 20 ms): a monitor may start late.
    const double soundAt = captureEnd - static_cast<double>(heard.end() - loud) / 44100.0;
    EXPECT_GT(soundAt, changed) << "sound there before the change";
    // The keeper and the choir; on PipeWire also the server's own keeper of
    // the old default, which pipewire-pulse moves along with the default.
    EXPECT_GE(server_->streamsOn(QStringLiteral("ve_hotplug")), 2) << "the choir is not at the new speaker";
    EXPECT_FALSE(form_->loop().recovering());
    EXPECT_TRUE(boxes_.empty()) << "a move is no failure";
    EXPECT_EQ(form_->windowTitle(), "Harmonette");
    EXPECT_TRUE(closeForm());
    std::printf(
        "[ default changed ] sound at the new speaker %.0f ms after the change\n", (soundAt - changed) * 1000.0);
}

}  // namespace
