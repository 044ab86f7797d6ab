// Remote commands end to end, on a private session bus (a dbus-daemon of the
// case's own) and a private sound server: the real tweetle carries out
// `tweetle --remote ...` as its buttons would and the sound on the speaker
// changes; harmonette's window takes `harmonette --remote ...` from the real
// program's client. Bad input through every path is refused with a reason
// and changes nothing; with no program, or no bus, nothing is sent or started;
// a second program finds the name taken and says so.

#include "chorus/MainForm.h"
#include "chorus/RemoteControl.h"
#include "remote/RemoteBus.h"
#include "platform/desktop/MessageBox.h"
#include "tests/platform/SoundRig.h"
#include "platform/pulse/PulseWaveAudio.h"
#include "remote/Shortcuts.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServerRun.h"
#include "tests/support/Signals.h"
#include "tests/support/VirtualDisplay.h"
#include "voicechanger/TweetlePresets.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PrivateBus;
using testsupport::runFor;

struct Heard {
    double hz = 0;
    double rms = 0;  // of full scale
};

struct ClientRun {
    int status = -1;
    std::string err;
    double ms = 0;  // from start to exit
};

// A sound server with one microphone and one speaker (scripts/sound-server.sh
// start run), on which tweetle starts by itself; gone with the object.
class RunServer {
public:
    RunServer()
    {
        QProcess p;
        p.start(QStringLiteral(VE_SOUND_SERVER_SCRIPT), {"start", "run"});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        dir_ = valueOf(out, "VE_SOUND_DIR");
        server_ = valueOf(out, "PULSE_SERVER");
    }
    ~RunServer()
    {
        feed_.kill();
        feed_.waitForFinished(5000);
        if (dir_.isEmpty())
            return;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VE_SOUND_DIR", dir_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VE_SOUND_SERVER_SCRIPT), {"stop"});
        p.waitForFinished(30000);
    }
    const QString& server() const { return server_; }

    // A 440 Hz tone into the microphone for `seconds`, from now on.
    bool sing(const QString& rawFile, double seconds)
    {
        const std::vector<std::int16_t> tone = platform::test::toneBurst(440, 0.3, 0.0, seconds, 0.0);
        QFile f(rawFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(reinterpret_cast<const char*>(tone.data()), static_cast<qint64>(tone.size() * 2));
        f.close();
        feed_.start(
            "pacat", {"-s", server_, "--playback", "--device=ve_speaker", "--channels=1", "--channel-map=aux0",
                         "--no-remix", "--latency-msec=20", "--rate=44100", "--format=s16le", "--raw", rawFile});
        return feed_.waitForStarted(5000);
    }

    // What the programs play on the speaker for `ms` milliseconds (the event
    // loop runs meanwhile), -1 ... 1.
    std::vector<double> record(int ms)
    {
        QProcess rec;
        rec.start("parec", {"-s", server_, "--device=ve_speaker.monitor", "--channels=2", "--channel-map=aux0,mono",
                               "--no-remix", "--latency-msec=10", "--rate=44100", "--format=s16le", "--raw"});
        rec.waitForStarted(5000);
        QByteArray bytes;
        // The stream's start, and what the program had queued for the
        // speaker before the command (longer under the sanitizers).
        runFor(600);
        rec.readAllStandardOutput();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            runFor(20);
            bytes += rec.readAllStandardOutput();
        }
        rec.kill();
        rec.waitForFinished(5000);
        std::vector<double> mono;
        const auto* s = reinterpret_cast<const std::int16_t*>(bytes.constData());
        for (qsizetype i = 1; i < bytes.size() / 2; i += 2)
            mono.push_back(s[i] / 32768.0);
        return mono;
    }

private:
    static QString valueOf(const QString& out, const char* name)
    {
        const QString key = QString::fromLatin1(name) + "='";
        const auto at = out.indexOf(key);
        if (at < 0)
            return {};
        const auto from = at + key.size();
        return out.mid(from, out.indexOf('\'', from) - from);
    }

    QString dir_;
    QString server_;
    QProcess feed_;
};

Heard measure(const std::vector<double>& x)
{
    Heard h;
    double sum = 0;
    for (double s : x)
        sum += s * s;
    h.rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
    if (h.rms > 0.001) {
        // On the longest stretch without a gap, if it is long enough for the
        // frequency: a busy machine's dropouts are not what is measured here.
        const auto [from, length] = testsupport::longestSteadyStretch(x, 44100);
        h.hz = length >= 4096 ? testsupport::peakFrequency(x.data() + from, length, 44100, 100, 5000)
                              : testsupport::peakFrequency(x.data(), x.size(), 44100, 100, 5000);
    }
    return h;
}

// The speaker's mono channel in what parec recorded (two channels, s16le).
std::vector<double> speakerOf(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const std::int16_t*>(bytes.constData());
    std::vector<double> x;
    for (qsizetype i = 1; i < bytes.size() / 2; i += 2)
        x.push_back(s[i] / 32768.0);
    return x;
}

// The first frame from `from` on after which the speaker stays loud (or
// silent) in every 10 ms stretch up to `until`; `until` when it never does.
std::size_t settledAt(const std::vector<double>& x, std::size_t from, std::size_t until, bool loud)
{
    until = std::min(until, x.size());
    std::size_t settled = until;
    for (std::size_t at = until; at >= from + 441; at -= 441) {
        double peak = 0;
        for (std::size_t i = at - 441; i < at; ++i)
            peak = std::max(peak, std::abs(x[i]));
        if ((peak > 0.01) != loud)
            break;
        settled = at - 441;
    }
    return settled;
}

// The first 10 ms stretch from `from` on that is loud, and how many of the
// stretches from there up to `until` are.
struct Onset {
    std::size_t at;
    double loudShare;
};
Onset onsetOf(const std::vector<double>& x, std::size_t from, std::size_t until)
{
    until = std::min(until, x.size());
    Onset onset{until, 0};
    int loud = 0;
    int all = 0;
    for (std::size_t at = from; at + 441 <= until; at += 441) {
        double peak = 0;
        for (std::size_t i = at; i < at + 441; ++i)
            peak = std::max(peak, std::abs(x[i]));
        if (peak > 0.01 && onset.at == until)
            onset.at = at;
        if (onset.at != until) {
            ++all;
            loud += peak > 0.01 ? 1 : 0;
        }
    }
    onset.loudShare = all > 0 ? static_cast<double>(loud) / all : 0;
    return onset;
}

// A status-notifier watcher on the private bus, as a desktop's tray offers
// it: items register with it, and it says that a host shows them.
class FakeWatcher final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (member == "RegisterStatusNotifierItem") {
            const QString item = message.arguments().value(0).toString();
            // A path alone means the sender's own service.
            items.push_back(item.startsWith(u'/') ? message.service() : item);
            connection.send(message.createReply());
        } else if (member == "Introspect") {
            connection.send(message.createReply(QStringLiteral("<node>") + introspect({}) + QStringLiteral("</node>")));
        } else if (member == "Get" || member == "GetAll") {
            const QVariantMap all{{"IsStatusNotifierHostRegistered", true}, {"ProtocolVersion", 0},
                {"RegisteredStatusNotifierItems", QStringList(items.begin(), items.end())}};
            if (member == "GetAll")
                connection.send(message.createReply(all));
            else
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(all.value(message.arguments().value(1).toString())))));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }
    // Qt reads the watcher's property through an interface it introspects.
    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    std::vector<QString> items;
};

// A menu item of com.canonical.dbusmenu's layout: id, label, children.
struct MenuItem {
    int id = 0;
    QString label;
    std::vector<MenuItem> children;
};

MenuItem readMenuItem(const QDBusArgument& arg)
{
    MenuItem item;
    QVariantMap properties;
    arg.beginStructure();
    arg >> item.id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.push_back(readMenuItem(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    item.label = properties.value("label").toString().remove(u'&');
    return item;
}

const MenuItem* findItem(const MenuItem& menu, const QString& label)
{
    for (const MenuItem& c : menu.children)
        if (c.label == label)
            return &c;
    return nullptr;
}

QStringList labelsOf(const MenuItem& menu)
{
    QStringList labels;
    for (const MenuItem& c : menu.children)
        labels << c.label;
    return labels;
}

class RemoteProgramsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("PULSE_SERVER") == nullptr)
            GTEST_SKIP() << "PULSE_SERVER is unset: no sound server in this environment (scripts/sound-server.sh)";
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->address().isEmpty()) << "dbus-daemon did not start (Debian package dbus-daemon)";
        ASSERT_TRUE(config_.isValid());
    }

    void TearDown() override
    {
        real_.reset();
        rig_.reset();
        run_.reset();
        bus_.reset();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (run_)
            env.insert("PULSE_SERVER", run_->server());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config_.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        return env;
    }

    // `program --remote args...`, run to its end while this thread's event
    // loop goes on (a service in this process answers it).
    ClientRun client(const char* program, const QStringList& args, const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(QString::fromLatin1(program), QStringList{"--remote"} + args);
        EXPECT_TRUE(p.waitForStarted(5000));
        runFor(15000, [&] { return p.state() == QProcess::NotRunning; });
        ClientRun run;
        run.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        EXPECT_EQ(p.state(), QProcess::NotRunning);
        run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.err = QString::fromUtf8(p.readAllStandardError()).toStdString();
        return run;
    }
    ClientRun client(const char* program, const QStringList& args) { return client(program, args, environment()); }

    // 440 Hz into the microphone while the speaker is recorded for `seconds`.
    Heard listen(double seconds = 0.6)
    {
        const std::string& server = rig_->server();
        platform::test::Feed feed(
            server.c_str(), "ve_micfeed", platform::test::toneBurst(440, 0.3, 0.0, seconds + 2.0, 0.0));
        runFor(700);  // the voice of the command before has left the speaker
        platform::test::Capture capture(
            server.c_str(), "ve_speaker.monitor", 1, static_cast<std::size_t>(44100 * seconds));
        runFor(static_cast<int>(seconds * 1000) + 2500, [&] { return capture.done(); });
        EXPECT_TRUE(capture.done());
        EXPECT_FALSE(capture.failed());
        EXPECT_FALSE(feed.failed());
        return measure(platform::test::channel(capture.samples(), 1, 0));
    }

    bool owned(const QString& name)
    {
        QDBusConnection c = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("test-probe"));
        const bool is = c.interface()->isServiceRegistered(name).value();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-probe"));
        return is;
    }

    std::unique_ptr<QProcess> startTweetle(const QStringList& args, const QProcessEnvironment& env)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TWEETLE_PROGRAM), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    // tweetle at pitch 0 on `display`, once it has started (its remote
    // control is on the bus) and had a second to play.
    std::unique_ptr<QProcess> startTweetleOn(const testsupport::VirtualDisplay& display, QProcessEnvironment env)
    {
        env.insert("DISPLAY", QString::fromStdString(display.name()));
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_SESSION_TYPE");
        std::unique_ptr<QProcess> p = startTweetle({"0"}, env);
        runFor(10000, [&] { return owned("org.example.Tweetle"); });
        runFor(1000);
        return p;
    }

    void stop(QProcess& p)
    {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
    }

    // tweetle's own: a server on which it starts by itself, singing 440 Hz.
    void startRunServer(double seconds)
    {
        run_ = std::make_unique<RunServer>();
        ASSERT_FALSE(run_->server().isEmpty()) << "no run server";
        ASSERT_TRUE(run_->sing(config_.filePath("tone.raw"), seconds));
    }
    Heard hear() { return measure(run_->record(600)); }
    // Starts recording the run server's speaker, a second ahead of what is measured.
    bool recordSpeaker(QProcess& rec)
    {
        rec.start(
            "parec", {"-s", run_->server(), "--device=ve_speaker.monitor", "--channels=2", "--channel-map=aux0,mono",
                         "--no-remix", "--latency-msec=10", "--rate=44100", "--format=s16le", "--raw"});
        if (!rec.waitForStarted(5000))
            return false;
        runFor(1000);
        return true;
    }

    // harmonette's: the test rig, and the devices on it.
    void startRig()
    {
        rig_ = std::make_unique<platform::test::PrivateServer>();
        ASSERT_TRUE(rig_->ok()) << "could not start a private sound server";
        platform::PulseWaveAudio::Options options;
        options.server = rig_->server();
        real_ = std::make_unique<platform::PulseWaveAudio>(options);
    }

    std::unique_ptr<PrivateBus> bus_;
    QTemporaryDir config_;
    std::unique_ptr<RunServer> run_;
    std::unique_ptr<platform::test::PrivateServer> rig_;
    std::unique_ptr<platform::PulseWaveAudio> real_;
};

TEST_F(RemoteProgramsTest, WithNoProgramOrNoBusTheCommandSaysSoAndStartsNothing)
{
    QTemporaryDir emptyRuntime;
    QProcessEnvironment noBus = environment();
    noBus.remove("DBUS_SESSION_BUS_ADDRESS");
    noBus.insert("XDG_RUNTIME_DIR", emptyRuntime.path());
    struct Case {
        const char* program;
        QStringList args;
        bool bus;
        std::string message;
    };
    const Case cases[] = {
        {TWEETLE_PROGRAM, {"mute"}, true, "tweetle: no tweetle is running: 'mute' was not sent\n"},
        {TWEETLE_PROGRAM, {"pitch", "3"}, false,
            "tweetle: no session bus, so no tweetle is running: 'pitch' was not sent\n"},
        {HARMONETTE_PROGRAM, {"voices", "50,75"}, true,
            "harmonette: no harmonette is running: 'voices' was not sent\n"},
        {HARMONETTE_PROGRAM, {"show"}, false,
            "harmonette: no session bus, so no harmonette is running: 'show' was not sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ClientRun run = client(c.program, c.args, c.bus ? environment() : noBus);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, c.message);
    }
    EXPECT_FALSE(owned("org.example.Tweetle"));
    EXPECT_FALSE(owned("org.example.Harmonette"));
    EXPECT_EQ(QDir(emptyRuntime.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(RemoteProgramsTest, TweetleTakesEachCommandAsItsControlsAndRefusesBadOnesUnchanged)
{
    // The run layout's feed and recorder use channels the server does not
    // mix; PipeWire mixes them, so the tone would reach the speaker as it is.
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "the run layout's unmixed channels are PulseAudio's";
    startRunServer(60);
    const std::unique_ptr<QProcess> tweetle = startTweetle({"0"}, environment());
    runFor(10000, [&] { return owned("org.example.Tweetle"); });
    ASSERT_TRUE(owned("org.example.Tweetle"));
    runFor(1000);

    Heard h = hear();
    std::printf("[ remote   ] pitch 0: %.1f Hz, rms %.3f\n", h.hz, h.rms);
    EXPECT_NEAR(h.hz, 440, 5);

    ClientRun run = client(TWEETLE_PROGRAM, {"pitch", "12"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::printf("[ remote   ] tweetle --remote pitch 12: %.0f ms from start to answer\n", run.ms);
    h = hear();
    EXPECT_NEAR(h.hz, 880, 5) << "pitch 12";

    // Refused with a reason; the sound stays as it was.
    struct Bad {
        QStringList args;
        std::string message;
    };
    const Bad bad[] = {
        {{"pitch", "48"}, "tweetle: --remote: pitch 48 is out of range (-85 ... 47)\n"},
        {{"pitch", "1O"}, "tweetle: --remote: pitch takes a whole number of semitones, not '1O'\n"},
        {{"preset", "No Such Voice"}, "tweetle: there is no preset named 'No Such Voice'\n"},
        {{"preset", "../x"}, "tweetle: --remote: a preset name is 1 ... 32 letters, digits, spaces (not at either end) "
                             "and - _ . + ( ), not '../x'\n"},
        {{"louder"}, "tweetle: --remote: unknown command 'louder' (commands: pitch, pitch-up, pitch-down, mute, "
                     "unmute, toggle-mute, talk-start, talk-stop, preset, show)\n"},
        {{"mute", "now"}, "tweetle: --remote: unexpected argument 'now' after mute\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        run = client(TWEETLE_PROGRAM, b.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, b.message);
    }
    run = client(TWEETLE_PROGRAM, {"pitch-down"});
    EXPECT_EQ(run.status, 0) << run.err;
    h = hear();
    EXPECT_NEAR(h.hz, 440 * std::pow(2.0, 11.0 / 12), 6) << "the bad commands left 12, pitch-down made 11";

    struct Step {
        const char* command;
        bool heard;
    };
    const Step steps[] = {{"mute", false}, {"unmute", true}, {"toggle-mute", false}, {"toggle-mute", true},
        {"talk-stop", false}, {"talk-start", true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        run = client(TWEETLE_PROGRAM, {s.command});
        EXPECT_EQ(run.status, 0) << run.err;
        h = hear();
        if (s.heard) {
            EXPECT_GT(h.rms, 0.05);
            EXPECT_NEAR(h.hz, 440 * std::pow(2.0, 11.0 / 12), 6);
        } else {
            EXPECT_LT(h.rms, 0.001) << "silence while the loop runs on; heard " << h.hz << " Hz";
        }
    }
    // A built-in preset: the classic voice at +12.
    run = client(TWEETLE_PROGRAM, {"preset", "chipmunk"});
    EXPECT_EQ(run.status, 0) << run.err;
    h = hear();
    EXPECT_NEAR(h.hz, 880, 5) << "Chipmunk";
    stop(*tweetle);
    EXPECT_FALSE(owned("org.example.Tweetle")) << "the name goes with the program";
}

// From the command to the voice's change on the speaker: the answer comes
// once the window has taken the command; the sound follows after what the
// loop had already queued for the speaker. Measured, not bounded.
TEST_F(RemoteProgramsTest, TheTimeFromCommandToSilenceIsMeasured)
{
    // The run layout's feed and recorder use channels the server does not
    // mix; PipeWire mixes them, so the tone would reach the speaker as it is.
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "the run layout's unmixed channels are PulseAudio's";
    startRunServer(30);
    const std::unique_ptr<QProcess> tweetle = startTweetle({"0"}, environment());
    runFor(10000, [&] { return owned("org.example.Tweetle"); });
    ASSERT_TRUE(owned("org.example.Tweetle"));
    runFor(1000);

    // The speaker recorded from before the command to well after it.
    QProcess rec;
    ASSERT_TRUE(recordSpeaker(rec));
    QByteArray bytes = rec.readAllStandardOutput();
    const auto framesBefore = bytes.size() / 4;
    const ClientRun run = client(TWEETLE_PROGRAM, {"mute"});
    EXPECT_EQ(run.status, 0) << run.err;
    runFor(1000);
    bytes += rec.readAllStandardOutput();
    rec.kill();
    rec.waitForFinished(5000);
    const std::vector<double> x = speakerOf(bytes);
    // The first 10 ms stretch after which the speaker stays silent.
    const std::size_t silentFrom = settledAt(x, 0, x.size(), false);
    ASSERT_LT(silentFrom, x.size()) << "the speaker never fell silent";
    ASSERT_GT(silentFrom, static_cast<std::size_t>(framesBefore) / 2) << "silent before the command";
    // Frames read before the client started stand for the time up to it
    // (parec hands its blocks on every 10 ms).
    const double ms = static_cast<double>(silentFrom - static_cast<std::size_t>(framesBefore)) * 1000.0 / 44100;
    std::printf("[ remote   ] mute: answered %.0f ms after the client started; the speaker silent %.0f ms after it "
                "started\n",
        run.ms, ms);
    stop(*tweetle);
}

// Global shortcuts of the real tweetle on an X11 display without the portal:
// keys pressed through XTest grab, talk and mute as the commands do. From the
// key to the change on the speaker: measured, not bounded.
TEST_F(RemoteProgramsTest, TweetlesShortcutKeysTalkAndMuteAtTheSpeaker)
{
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "the run layout's unmixed channels are PulseAudio's";
    testsupport::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    Display* keyboard = XOpenDisplay(display.name().c_str());
    ASSERT_NE(keyboard, nullptr);
    const auto key = [keyboard](KeySym sym, bool down) {
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down ? True : False, 0);
        XSync(keyboard, False);
    };
    const std::filesystem::path settings = std::filesystem::path(config_.path().toStdString()) / "veldrin";
    std::filesystem::create_directories(settings);
    ASSERT_TRUE(remote::storeShortcuts(
        settings / "registry.reg", tweetle::kPresetsKey, {{"push-to-talk", {0, "F9"}}, {"toggle-mute", {0, "F8"}}}));
    startRunServer(30);
    const std::unique_ptr<QProcess> tweetle = startTweetleOn(display, environment());
    ASSERT_TRUE(owned("org.example.Tweetle"));

    QProcess rec;
    ASSERT_TRUE(recordSpeaker(rec));
    // Each step: the key, then a second of the speaker; the frames recorded
    // up to the key stand for the time of the key.
    struct Step {
        const char* what;
        KeySym sym;
        bool down;
        bool heard;  // after it
    };
    const Step steps[] = {{"push-to-talk pressed", XK_F9, true, true}, {"mute key (talking)", XK_F8, true, false},
        {"mute key again", XK_F8, true, true}, {"push-to-talk let go", XK_F9, false, false}};
    QByteArray bytes = rec.readAllStandardOutput();
    std::vector<std::size_t> at;
    for (const Step& st : steps) {
        bytes += rec.readAllStandardOutput();
        at.push_back(static_cast<std::size_t>(bytes.size() / 4));
        key(st.sym, st.down);
        if (st.sym == XK_F8)
            key(st.sym, false);
        runFor(1000);
    }
    bytes += rec.readAllStandardOutput();
    rec.kill();
    rec.waitForFinished(5000);
    XCloseDisplay(keyboard);
    const std::vector<double> x = speakerOf(bytes);
    ASSERT_GT(at[0], 22050u);
    EXPECT_EQ(settledAt(x, at[0] - 22050, at[0], false), at[0] - 22050)
        << "silent before the push-to-talk key: the bound key holds the voice back";
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE(steps[n].what);
        const std::size_t until = n + 1 < at.size() ? at[n + 1] : x.size();
        std::size_t changed = 0;
        if (steps[n].heard) {
            const Onset onset = onsetOf(x, at[n], until);
            EXPECT_GT(onset.loudShare, 0.5) << "heard only now and then";
            changed = onset.at;
        } else {
            changed = settledAt(x, at[n], until, false);
        }
        ASSERT_LT(changed, until) << (steps[n].heard ? "never heard" : "never silent");
        std::printf("[ shortcut ] %s: the speaker %s %.0f ms after the key\n", steps[n].what,
            steps[n].heard ? "sounds" : "silent", static_cast<double>(changed - at[n]) * 1000.0 / 44100);
    }
    stop(*tweetle);
}

// The window's thread also runs the sound loop: a display server that does
// not answer for a while (kept from the processor by busy programs; stopped
// here) must not stop the sound.
TEST_F(RemoteProgramsTest, TweetlePlaysOnWhileTheDisplayServerDoesNotAnswer)
{
    if (platform::test::onPipeWire())
        GTEST_SKIP() << "the run layout's unmixed channels are PulseAudio's";
    testsupport::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    startRunServer(30);
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_XCB_NO_MITSHM");
    const std::unique_ptr<QProcess> tweetle = startTweetleOn(display, env);
    ASSERT_TRUE(owned("org.example.Tweetle"));

    QProcess rec;
    ASSERT_TRUE(recordSpeaker(rec));
    QByteArray bytes = rec.readAllStandardOutput();
    const std::size_t stopped = static_cast<std::size_t>(bytes.size() / 4);
    ASSERT_EQ(::kill(display.pid(), SIGSTOP), 0);
    runFor(1500);
    ::kill(display.pid(), SIGCONT);
    runFor(500);
    bytes += rec.readAllStandardOutput();
    rec.kill();
    rec.waitForFinished(5000);
    const std::vector<double> x = speakerOf(bytes);
    ASSERT_GT(x.size(), stopped + 44100 * 3 / 2);

    // The longest run of silent 10 ms stretches from the stop on.
    std::size_t silent = 0;
    std::size_t longest = 0;
    double loudest = 0;
    for (std::size_t at = stopped; at + 441 <= x.size(); at += 441) {
        double peak = 0;
        for (std::size_t i = at; i < at + 441; ++i)
            peak = std::max(peak, std::abs(x[i]));
        loudest = std::max(loudest, peak);
        silent = peak < 0.01 ? silent + 441 : 0;
        longest = std::max(longest, silent);
    }
    EXPECT_GT(loudest, 0.1) << "the tone is not heard at all";
    EXPECT_LT(longest, 44100u * 3 / 10) << "the speaker went silent for " << longest * 1000 / 44100
                                        << " ms while the display server did not answer";
    stop(*tweetle);
}

// The tray icon of the real tweetle on the xcb platform, where a (fake)
// status-notifier watcher is on the session bus: the item registers, its
// menu holds the presets, Mute, Show Window and Quit, and Quit from the tray
// ends the program through its normal close.
TEST_F(RemoteProgramsTest, TweetlesTrayItemRegistersWithItsMenuAndQuitsThroughTheNormalClose)
{
    testsupport::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    QDBusConnection bus = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("test-watcher"));
    FakeWatcher watcher;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    startRunServer(30);
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(display.name()));
    env.remove("WAYLAND_DISPLAY");
    const std::unique_ptr<QProcess> tweetle = startTweetle({"0"}, env);
    runFor(10000, [&] { return !watcher.items.empty(); });
    ASSERT_EQ(watcher.items.size(), 1u) << "the item did not register: "
                                        << QString::fromUtf8(tweetle->readAllStandardError()).toStdString();
    const QString item = watcher.items.front();

    // The item's menu, as the desktop's tray reads it.
    QDBusMessage get =
        QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuPath = bus.call(get, QDBus::Block, 5000);
    ASSERT_EQ(menuPath.type(), QDBusMessage::ReplyMessage) << menuPath.errorMessage().toStdString();
    const QString path =
        qdbus_cast<QDBusObjectPath>(menuPath.arguments().value(0).value<QDBusVariant>().variant()).path();
    QDBusMessage layoutCall = QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "GetLayout");
    layoutCall << 0 << -1 << QStringList();
    const QDBusMessage layout = bus.call(layoutCall, QDBus::Block, 5000);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    const MenuItem root = readMenuItem(layout.arguments().value(1).value<QDBusArgument>());
    const QStringList labels = labelsOf(root);
    for (const char* wanted : {"Presets", "Mute", "Push to Talk", "Show Window", "Quit"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(wanted)))
            << wanted << " not in " << labels.join(", ").toStdString();
    const MenuItem* presets = findItem(root, "Presets");
    ASSERT_NE(presets, nullptr);
    EXPECT_TRUE(labelsOf(*presets).contains("Chipmunk")) << labelsOf(*presets).join(", ").toStdString();

    // Quit from the tray: the window's normal close, status 0.
    const MenuItem* quit = findItem(root, "Quit");
    ASSERT_NE(quit, nullptr);
    QDBusMessage click = QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "Event");
    click << quit->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    bus.call(click, QDBus::Block, 5000);
    EXPECT_TRUE(tweetle->waitForFinished(10000));
    EXPECT_EQ(tweetle->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tweetle->exitCode(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("test-watcher"));
}

TEST_F(RemoteProgramsTest, ASecondProgramFindsTheNameTakenAndTheFirstKeepsIt)
{
    // Another client holds the name first: tweetle says so and runs without it.
    QDBusConnection other = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("test-other"));
    ASSERT_TRUE(other.registerService(QStringLiteral("org.example.Tweetle")));
    startRunServer(30);
    const std::unique_ptr<QProcess> tweetle = startTweetle({"0"}, environment());
    runFor(2500);
    // Commands reach the holder, which has no such object: a clear failure.
    const ClientRun run = client(TWEETLE_PROGRAM, {"mute"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tweetle: the running tweetle did not carry out 'mute': "), std::string::npos) << run.err;
    const Heard h = hear();
    EXPECT_NEAR(h.hz, 440, 5) << "not muted";
    stop(*tweetle);
    const std::string err = QString::fromUtf8(tweetle->readAllStandardError()).toStdString();
    EXPECT_NE(err.find("ve.remote: org.example.Tweetle is held by another program: remote commands go there, not "
                       "here\n"),
        std::string::npos)
        << err;
    QDBusConnection::disconnectFromBus(QStringLiteral("test-other"));
}

TEST_F(RemoteProgramsTest, HarmonettesWindowTakesVoicesAndMuteFromTheProgramsClient)
{
    startRig();
    std::vector<QString> boxes;
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString&) { boxes.push_back(text); });
    {
        TForm1 form(*real_, std::filesystem::path(config_.path().toStdString()) / "registry.reg");
        chorus::RemoteControl remote(form);
        ASSERT_TRUE(remote.offer(QDBusConnection::connectToBus(bus_->address(), QStringLiteral("test-harmonette"))));
        form.show();
        form.BitBtn1->click();

        Heard h = listen();
        std::printf("[ remote   ] harmonette, no voice: %.1f Hz\n", h.hz);
        EXPECT_NEAR(h.hz, 440, 10);

        ClientRun run = client(HARMONETTE_PROGRAM, {"voices", "150"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(form.ScrollBar1->value(), 150);
        EXPECT_TRUE(form.CheckBox1->isChecked());
        EXPECT_FALSE(form.CheckBox2->isChecked());
        EXPECT_EQ(form.Image1->width(), 50) << "the slider's handler ran";
        h = listen();
        EXPECT_NEAR(h.hz, 440 / 1.5, 15) << "voice 1 at 150";

        for (const QStringList& args : {QStringList{"voices", "200"}, QStringList{"voices", "50,60,70,80,90"},
                 QStringList{"preset", "Nobody"}, QStringList{"pitch", "3"}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            run = client(HARMONETTE_PROGRAM, args);
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(run.err.starts_with("harmonette: ")) << run.err;
            EXPECT_EQ(form.ScrollBar1->value(), 150);
            EXPECT_TRUE(form.CheckBox1->isChecked());
        }

        run = client(HARMONETTE_PROGRAM, {"mute"});
        EXPECT_EQ(run.status, 0) << run.err;
        h = listen();
        EXPECT_LT(h.rms, 0.001);
        EXPECT_TRUE(form.stopbutton->isVisible()) << "the loop runs on";
        run = client(HARMONETTE_PROGRAM, {"toggle-mute"});
        EXPECT_EQ(run.status, 0) << run.err;
        h = listen();
        EXPECT_NEAR(h.hz, 440 / 1.5, 15);
        EXPECT_TRUE(boxes.empty());
        form.close();
        runFor(3000, [&] { return !form.isVisible(); });
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("test-harmonette"));
    platform::setMessageBoxHook({});
}

}  // namespace
