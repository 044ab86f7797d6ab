// The virtual microphone on a private sound server: what other programs
// record from it, what it leaves behind, leftovers of a crashed run, look-alike
// sets and modules of other clients, two programs at once, a client that only
// carries the owner property, hear-myself and a server that refuses modules.
#include "platform/pulse/VirtualMic.h"

#include "tests/platform/SoundRig.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/StderrCapture.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

// The module numbers a VirtualMic remembers, set from outside: on PulseAudio
// a number is never handed out again, so a test points them at another
// client's modules to stand for a server that reuses numbers.
struct VirtualMicTestAccess {
    static void remember(VirtualMic& mic, std::uint32_t sink, std::uint32_t source, std::uint32_t loopback)
    {
        mic.sinkModule_ = sink;
        mic.sourceModule_ = source;
        mic.loopbackModule_ = loopback;
    }
};

namespace {

using test::Capture;
using test::Feed;

double rms(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The later part of a capture, after the streams have settled.
std::vector<double> settled(const std::vector<std::int16_t>& samples)
{
    std::vector<double> x = test::channel(samples, 1, 0);
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 3));
    return x;
}

class VirtualMicTest : public testsupport::PrivateServerTest {
protected:
    const VirtualMicNames tweetle_ = VirtualMicNames::forProgram("tweetle", "Tweetle");
    const VirtualMicNames harmonette_ = VirtualMicNames::forProgram("harmonette", "Harmonette");

    VirtualMicState state(const VirtualMicNames& names) const { return VirtualMic::inspect(server_->server(), names); }

    // pactl's output on this server; empty on failure.
    QString pactl(const QStringList& args) const
    {
        QProcess p;
        p.start("pactl", QStringList{"-s", QString::fromStdString(server_->server())} + args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The server's modules, one a line.
    std::string modules() const { return pactl({"list", "modules", "short"}).toStdString(); }

    // Loads a module as another client would; its index, or -1.
    long load(const char* module, const std::string& arguments) const
    {
        const QString out = pactl({"load-module", module, QString::fromStdString(arguments)});
        bool ok = false;
        const long index = out.toLong(&ok);
        return ok ? index : -1;
    }

    // What tells the sink `name` from one made anew in its place: PipeWire
    // hands module numbers and object ids out again, never a serial;
    // PulseAudio gives no serial and never reuses a sink's index. Empty when
    // there is no such sink.
    std::string sinkIdentity(const std::string& name) const
    {
        std::string index;
        bool inSink = false;
        std::istringstream lines(pactl({"list", "sinks"}).toStdString());
        std::string line;
        while (std::getline(lines, line)) {
            const auto text = QString::fromStdString(line).trimmed();
            if (text.startsWith("Sink #")) {
                if (inSink)
                    return index;
                index = text.toStdString();
                inSink = false;
            } else if (text == QString::fromStdString("Name: " + name)) {
                inSink = true;
            } else if (inSink && text.startsWith("object.serial = ")) {
                return text.toStdString();
            }
        }
        return inSink ? index : std::string();
    }

    // Unloads a module as another client would.
    void unload(long index) const { pactl({"unload-module", QString::number(index)}); }

    // Opens `mic`, then unloads its set as another client would; the set's
    // module numbers, none when the open failed.
    std::vector<std::uint32_t> openAndUnloadFromOutside(VirtualMic& mic) const
    {
        if (!mic.open()) {
            ADD_FAILURE() << mic.lastError();
            return {};
        }
        const std::vector<std::uint32_t> ours = state(mic.names()).modules;
        for (std::uint32_t m : ours)
            unload(m);
        EXPECT_TRUE(state(mic.names()).modules.empty());
        return ours;
    }

    // Whether the server has module `index`.
    bool hasModule(long index) const
    {
        std::istringstream lines(modules());
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(std::to_string(index) + "\t", 0) == 0)
                return true;
        return false;
    }

    // Plays `hz` into `sink` while recording `seconds` of `source`; the
    // recorded samples.
    std::vector<std::int16_t> playAndRecord(
        const std::string& sink, const std::string& source, double hz, double seconds = 1.0) const
    {
        const std::string& server = server_->server();
        Capture capture(server.c_str(), source.c_str(), 1, static_cast<std::size_t>(44100 * seconds));
        Feed feed(server.c_str(), sink.c_str(), test::toneBurst(hz, 0.5, 0.0, seconds + 0.6, 0.0));
        const std::vector<std::int16_t> out = capture.samples();
        EXPECT_FALSE(capture.failed());
        EXPECT_FALSE(feed.failed());
        return out;
    }
};

TEST_F(VirtualMicTest, OtherProgramsRecordTheSinkThroughTheMicrophoneAndNothingStaysAfterClose)
{
    const std::string before = modules();
    {
        VirtualMic mic(tweetle_, server_->server());
        ASSERT_TRUE(mic.open()) << mic.lastError();
        const VirtualMicState s = state(tweetle_);
        EXPECT_EQ(s.sinks, 1);
        EXPECT_EQ(s.sources, 1);
        EXPECT_EQ(s.loopbacks, 0);
        EXPECT_EQ(s.modules.size(), 2u);
        EXPECT_EQ(s.holders, 1);

        // Another program lists it as an input (monitors are left out) under its description.
        const QString sources = pactl({"list", "sources"});
        EXPECT_TRUE(sources.contains("device.description = \"Tweetle Microphone\"")) << sources.toStdString();
        EXPECT_TRUE(sources.contains("virtual-mic.owner = \"tweetle\""));
        bool listed = false;
        const unsigned n = real_->inDeviceCount();
        for (unsigned i = 0; i < n; ++i) {
            DeviceCaps caps;
            listed |= real_->inDeviceCaps(i, caps) == kNoError && caps.productName == "Tweetle Microphone";
        }
        EXPECT_TRUE(listed);

        const std::vector<double> x = settled(playAndRecord(tweetle_.sinkName, tweetle_.sourceName, 440));
        EXPECT_GT(rms(x), 0.1);
        EXPECT_NEAR(test::peakFrequency(x, 44100), 440, 3);

        mic.close();
        EXPECT_FALSE(mic.isOpen());
        EXPECT_TRUE(state(tweetle_).modules.empty());
        EXPECT_EQ(modules(), before);
        ASSERT_TRUE(mic.open()) << mic.lastError();
    }
    // The destructor closes as well.
    const VirtualMicState after = state(tweetle_);
    EXPECT_TRUE(after.reachable);
    EXPECT_EQ(after.sinks + after.sources + after.holders, 0);
    EXPECT_EQ(modules(), before);
}

// `arguments` without the instance marks, as an earlier version wrote them.
std::string unmarked(std::string arguments)
{
    const std::string key = std::string(" ") + kVirtualMicInstanceProperty + "=";
    for (std::size_t at = arguments.find(key); at != std::string::npos; at = arguments.find(key))
        arguments.erase(at, arguments.find_first_of(" \"", at + key.size()) - at);
    return arguments;
}

// The leftovers carry the instance mark of the run that made them (or none,
// from an earlier version), never the mark of the instance that finds them.
TEST_F(VirtualMicTest, LeftoversOfACrashedRunAreTakenOverWhenWholeAndReplacedOtherwise)
{
    struct Case {
        const char* what;
        bool sink;
        bool source;
        bool loopback;
        bool marked;
        bool takenOver;
    };
    const Case cases[] = {
        {"sink and source", true, true, false, true, true},
        {"sink, source and loopback", true, true, true, true, true},
        {"sink alone", true, false, false, true, false},
        {"sink and loopback", true, false, true, true, false},
        {"sink and source of an earlier version", true, true, false, false, true},
    };
    const VirtualMic model(tweetle_);
    const std::string before = modules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto as = [&](const std::string& arguments) { return c.marked ? arguments : unmarked(arguments); };
        long sinkModule = -1;
        if (c.sink)
            sinkModule = load("module-null-sink", as(model.sinkArguments()));
        const std::string leftover = sinkIdentity(tweetle_.sinkName);
        if (c.source) {
            ASSERT_GE(load("module-remap-source", as(model.sourceArguments())), 0);
        }
        if (c.loopback) {
            ASSERT_GE(load("module-loopback", as(model.loopbackArguments())), 0);
        }
        ASSERT_GE(sinkModule, 0);
        ASSERT_EQ(state(tweetle_).holders, 0);

        VirtualMic mic(tweetle_, server_->server());
        ASSERT_TRUE(mic.open()) << mic.lastError();
        const VirtualMicState s = state(tweetle_);
        EXPECT_EQ(s.sinks, 1);
        EXPECT_EQ(s.sources, 1);
        EXPECT_EQ(s.loopbacks, 0);
        ASSERT_EQ(s.modules.size(), 2u);
        EXPECT_FALSE(leftover.empty());
        EXPECT_EQ(sinkIdentity(tweetle_.sinkName) == leftover, c.takenOver);
        EXPECT_NEAR(
            test::peakFrequency(settled(playAndRecord(tweetle_.sinkName, tweetle_.sourceName, 660)), 44100), 660, 3);

        mic.close();
        EXPECT_EQ(modules(), before);
    }
}

TEST_F(VirtualMicTest, ARunningHolderKeepsItsSetAndEachProgramHasItsOwn)
{
    VirtualMic first(tweetle_, server_->server());
    ASSERT_TRUE(first.open()) << first.lastError();
    const std::vector<std::uint32_t> held = state(tweetle_).modules;

    VirtualMic second(tweetle_, server_->server());
    EXPECT_FALSE(second.open());
    EXPECT_NE(second.lastError().find("in use"), std::string::npos) << second.lastError();
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(state(tweetle_).modules, held);

    VirtualMic other(harmonette_, server_->server());
    ASSERT_TRUE(other.open()) << other.lastError();
    const VirtualMicState h = state(harmonette_);
    EXPECT_EQ(h.sinks, 1);
    EXPECT_EQ(h.sources, 1);
    EXPECT_EQ(state(tweetle_).modules, held);

    // Each microphone carries only its own program's sound.
    const std::vector<double> x = settled(playAndRecord(harmonette_.sinkName, harmonette_.sourceName, 1000));
    EXPECT_NEAR(test::peakFrequency(x, 44100), 1000, 3);
    Capture quiet(server_->server().c_str(), tweetle_.sourceName.c_str(), 1, 22050);
    Feed feed(server_->server().c_str(), harmonette_.sinkName.c_str(), test::toneBurst(1000, 0.5, 0.0, 0.8, 0.0));
    EXPECT_LT(rms(settled(quiet.samples())), 0.001);

    other.close();
    EXPECT_TRUE(state(harmonette_).modules.empty());
    EXPECT_EQ(state(tweetle_).modules, held);
}

TEST_F(VirtualMicTest, ADeviceOfAnotherOwnerWithTheNameIsLeftAlone)
{
    const long foreign = load("module-null-sink", "sink_name=tweetle_voice");
    ASSERT_GE(foreign, 0);
    const std::string before = modules();

    VirtualMic mic(tweetle_, server_->server());
    EXPECT_FALSE(mic.open());
    EXPECT_NE(mic.lastError().find("tweetle_voice"), std::string::npos) << mic.lastError();
    EXPECT_EQ(modules(), before);
    EXPECT_TRUE(state(tweetle_).foreignName);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Sets that another client made with our names and our owner property, but
// not exactly as this program makes them: taking one over would offer the raw
// microphone as "Tweetle Microphone", or unload modules that were never ours.
TEST_F(VirtualMicTest, LookAlikeSetsOfAnotherClientAreLeftAloneAndTheUserIsToldWhy)
{
    const VirtualMic model(tweetle_);
    struct Module {
        const char* name;
        std::string arguments;
    };
    struct Case {
        const char* what;
        std::vector<Module> modules;
        std::size_t lookAlike;  // the module that is not as ours
    };
    const Module sink{"module-null-sink", model.sinkArguments()};
    const Module source{"module-remap-source", model.sourceArguments()};
    const Case cases[] = {
        {"a remap-source on the raw microphone",
            {sink, {"module-remap-source",
                       replaced(model.sourceArguments(), "master=tweetle_voice.monitor", "master=ve_mic")}},
            1},
        {"a sink alone with another description",
            {{"module-null-sink", replaced(model.sinkArguments(), "Feed", "Copy")}}, 0},
        {"a whole set beside a loopback of another latency",
            {sink, source,
                {"module-loopback", replaced(model.loopbackArguments(), "latency_msec=30", "latency_msec=200")}},
            2},
        {"a whole set beside a loopback whose streams carry two instance marks",
            {sink, source,
                {"module-loopback",
                    replaced(model.loopbackArguments(),
                        "source_output_properties=\"virtual-mic.owner=tweetle virtual-mic.instance=",
                        "source_output_properties=\"virtual-mic.owner=tweetle virtual-mic.instance=1")}},
            2},
    };
    const std::string before = modules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<long> loaded;
        for (const Module& m : c.modules) {
            loaded.push_back(load(m.name, m.arguments));
            ASSERT_GE(loaded.back(), 0) << m.arguments;
        }
        const std::string theirs = modules();
        {
            testsupport::StderrCapture err;
            ASSERT_TRUE(err.ok());
            VirtualMic mic(tweetle_, server_->server());
            EXPECT_FALSE(mic.open());
            EXPECT_FALSE(mic.isOpen());
            const std::string& why = mic.lastError();
            EXPECT_NE(why.find("module " + std::to_string(loaded[c.lookAlike])), std::string::npos) << why;
            EXPECT_NE(why.find("left alone"), std::string::npos) << why;
            EXPECT_NE(err.text().find("ve.virtualmic: " + why + "\n"), std::string::npos) << err.text();
            EXPECT_EQ(modules(), theirs);
        }
        EXPECT_EQ(modules(), theirs);  // the destructor unloads nothing either
        EXPECT_TRUE(state(tweetle_).foreignName);
        for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
            unload(*it);
        EXPECT_EQ(modules(), before);
    }
}

// pipewire-pulse hands module numbers out again: when our modules are
// unloaded from outside and another program loads two null sinks, these get
// our numbers, and our close must leave them alone. PulseAudio never reuses a
// number; there the test above stands in for it.
TEST_F(VirtualMicTest, CloseLeavesAnotherProgramsModulesThatGotOurNumbers)
{
    VirtualMic mic(tweetle_, server_->server());
    std::vector<std::uint32_t> ours = openAndUnloadFromOutside(mic);
    ASSERT_EQ(ours.size(), 2u);
    std::vector<std::uint32_t> theirs;
    for (const char* name : {"other_one", "other_two"}) {
        const long m = load("module-null-sink", std::string("sink_name=") + name);
        ASSERT_GE(m, 0);
        theirs.push_back(static_cast<std::uint32_t>(m));
    }
    if (test::onPipeWire()) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(theirs, ours) << "the other program's modules got our numbers";
    }
    mic.close();
    for (std::uint32_t m : theirs) {
        EXPECT_TRUE(hasModule(m)) << "module " << m << " of another program was unloaded";
        unload(m);
    }
}

// Another copy of the program that loads its set with our arguments after
// ours was unloaded from outside gets our numbers on pipewire-pulse (on
// PulseAudio the remembered numbers are pointed at its modules): our close
// must leave that set loaded, while the set still counts as the program's.
TEST_F(VirtualMicTest, CloseLeavesTheSetOfAnotherCopyThatGotOurNumbers)
{
    VirtualMic mic(tweetle_, server_->server());
    ASSERT_TRUE(mic.setHearMyself(true));
    std::vector<std::uint32_t> ours = openAndUnloadFromOutside(mic);
    ASSERT_EQ(ours.size(), 3u);

    // The other copy, loading in the order open() does.
    const VirtualMic copy(tweetle_);
    const long sink = load("module-null-sink", copy.sinkArguments());
    const long source = load("module-remap-source", copy.sourceArguments());
    const long loopback = load("module-loopback", copy.loopbackArguments());
    ASSERT_GE(sink, 0);
    ASSERT_GE(source, 0);
    ASSERT_GE(loopback, 0);
    std::vector<std::uint32_t> theirs{
        static_cast<std::uint32_t>(sink), static_cast<std::uint32_t>(source), static_cast<std::uint32_t>(loopback)};
    if (test::onPipeWire()) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        ASSERT_EQ(theirs, ours) << "the other copy's modules got our numbers";
    } else {
        VirtualMicTestAccess::remember(mic, theirs[0], theirs[1], theirs[2]);
    }
    const VirtualMicState before = state(tweetle_);
    EXPECT_EQ(before.modules.size(), 3u);
    EXPECT_FALSE(before.foreignName);
    {
        testsupport::StderrCapture err;
        ASSERT_TRUE(err.ok());
        mic.close();
        EXPECT_NE(err.text().find("left loaded"), std::string::npos) << err.text();
    }
    for (std::uint32_t m : theirs)
        EXPECT_TRUE(hasModule(m)) << "module " << m << " of the other copy was unloaded";
    EXPECT_EQ(state(tweetle_).modules, before.modules);
    for (std::uint32_t m : before.modules)
        unload(m);
}

TEST_F(VirtualMicTest, CloseLeavesModulesThatAreNoLongerOurs)
{
    VirtualMic mic(tweetle_, server_->server());
    ASSERT_TRUE(mic.setHearMyself(true));
    ASSERT_TRUE(mic.open()) << mic.lastError();
    const std::vector<std::uint32_t> ours = state(tweetle_).modules;
    ASSERT_EQ(ours.size(), 3u);
    const std::string before = modules();
    for (std::uint32_t m : ours)
        unload(m);
    ASSERT_TRUE(state(tweetle_).modules.empty());

    const long otherSink = load("module-null-sink", "sink_name=other_voice");
    const long ourNameOnly = load("module-null-sink", "sink_name=tweetle_voice");
    const long ourOwnerOnly =
        load("module-null-sink", "sink_name=other_feed sink_properties=virtual-mic.owner=tweetle");
    ASSERT_GE(otherSink, 0);
    ASSERT_GE(ourNameOnly, 0);
    ASSERT_GE(ourOwnerOnly, 0);
    VirtualMicTestAccess::remember(mic, static_cast<std::uint32_t>(ourNameOnly), static_cast<std::uint32_t>(otherSink),
        static_cast<std::uint32_t>(ourOwnerOnly));
    {
        testsupport::StderrCapture err;
        ASSERT_TRUE(err.ok());
        mic.close();
        EXPECT_FALSE(mic.isOpen());
        const std::string said = err.text();
        for (long m : {otherSink, ourNameOnly, ourOwnerOnly}) {
            EXPECT_TRUE(hasModule(m)) << m;
            EXPECT_NE(said.find("module " + std::to_string(m) + " "), std::string::npos) << said;
        }
        EXPECT_NE(said.find("left loaded"), std::string::npos) << said;
    }
    for (long m : {otherSink, ourNameOnly, ourOwnerOnly})
        unload(m);

    // Unloaded from outside and not replaced: closing says so and touches nothing.
    VirtualMic again(tweetle_, server_->server());
    ASSERT_TRUE(again.open()) << again.lastError();
    for (std::uint32_t m : state(tweetle_).modules)
        unload(m);
    const std::string emptied = modules();
    {
        testsupport::StderrCapture err;
        ASSERT_TRUE(err.ok());
        again.close();
        EXPECT_NE(err.text().find("gone"), std::string::npos) << err.text();
    }
    EXPECT_EQ(modules(), emptied);
    EXPECT_NE(before, emptied);
}

// A client started with the owner property in PULSE_PROP is not a running
// copy of the program: it does not keep the program from making its set.
TEST_F(VirtualMicTest, AClientThatOnlyCarriesTheOwnerPropertyHoldsNothing)
{
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", QString::fromStdString(server_->server()));
    env.insert("PULSE_PROP", "virtual-mic.owner=tweetle");
    recorder.setProcessEnvironment(env);
    recorder.setStandardOutputFile(QProcess::nullDevice());
    recorder.start("parec", {"--device=ve_mic"});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = pactl({"list", "clients"}).contains("virtual-mic.owner = \"tweetle\"");
        if (!connected)
            QThread::msleep(50);
    }
    ASSERT_TRUE(connected);

    EXPECT_EQ(state(tweetle_).holders, 0);
    VirtualMic mic(tweetle_, server_->server());
    EXPECT_TRUE(mic.open()) << mic.lastError();
    const VirtualMicState s = state(tweetle_);
    EXPECT_EQ(s.holders, 1);
    EXPECT_EQ(s.claimants, 1);
    EXPECT_EQ(s.sources, 1);
    mic.close();
    EXPECT_EQ(state(tweetle_).holders, 0);
    recorder.kill();
    recorder.waitForFinished(5000);
}

TEST_F(VirtualMicTest, HearMyselfPlaysTheVoiceOnTheDefaultOutputOnlyWhileOn)
{
    VirtualMic mic(tweetle_, server_->server());
    ASSERT_TRUE(mic.open()) << mic.lastError();
    // Off by default: the default output (ve_speaker) stays silent.
    EXPECT_LT(rms(settled(playAndRecord(tweetle_.sinkName, "ve_speaker.monitor", 440, 3.0))), 0.001);

    ASSERT_TRUE(mic.setHearMyself(true)) << mic.lastError();
    EXPECT_EQ(state(tweetle_).loopbacks, 1);
    // A null sink that nobody asks for low latency renders up to 2 s ahead,
    // so the loopback may take that long to start.
    const std::vector<double> heard = settled(playAndRecord(tweetle_.sinkName, "ve_speaker.monitor", 440, 3.0));
    EXPECT_GT(rms(heard), 0.1);
    EXPECT_NEAR(test::peakFrequency(heard, 44100), 440, 3);

    ASSERT_TRUE(mic.setHearMyself(false));
    EXPECT_EQ(state(tweetle_).loopbacks, 0);
    EXPECT_EQ(state(tweetle_).modules.size(), 2u);

    // Chosen before open, it comes with the set and goes with it.
    mic.close();
    ASSERT_TRUE(mic.setHearMyself(true));
    EXPECT_TRUE(state(tweetle_).modules.empty());
    ASSERT_TRUE(mic.open()) << mic.lastError();
    EXPECT_EQ(state(tweetle_).loopbacks, 1);
    mic.close();
    EXPECT_TRUE(state(tweetle_).modules.empty());
}

TEST_F(VirtualMicTest, AServerThatRefusesModulesGetsAReasonAndKeepsNothing)
{
    test::PrivateServer refusing{test::PrivateServer::RefusingModules{}};
    ASSERT_TRUE(refusing.ok());

    VirtualMic mic(tweetle_, refusing.server());
    EXPECT_FALSE(mic.open());
    EXPECT_FALSE(mic.isOpen());
    EXPECT_NE(mic.lastError().find("refused module-null-sink"), std::string::npos) << mic.lastError();
    const VirtualMicState s = VirtualMic::inspect(refusing.server(), tweetle_);
    EXPECT_TRUE(s.reachable);
    EXPECT_TRUE(s.modules.empty());
    EXPECT_EQ(s.holders, 0);

    VirtualMic unreachable(tweetle_, "unix:/nonexistent/native");
    EXPECT_FALSE(unreachable.open());
    EXPECT_NE(unreachable.lastError().find("cannot reach"), std::string::npos) << unreachable.lastError();
}

// Other programs list the feed among their speakers (the server offers no
// sink they cannot see): its name says not to choose it, while the
// microphone keeps its plain name.
TEST(VirtualMicNames, TheFeedSaysItIsNoSpeakerAndTheMicrophoneKeepsItsName)
{
    struct Case {
        const char* owner;
        const char* title;
        const char* microphone;
        const char* feed;
    };
    const Case cases[] = {
        {"tweetle", "Tweetle", "Tweetle Microphone", "Tweetle Microphone Feed (not a speaker, do not choose)"},
        {"harmonette", "Harmonette", "Harmonette Microphone",
            "Harmonette Microphone Feed (not a speaker, do not choose)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        const VirtualMicNames names = VirtualMicNames::forProgram(c.owner, c.title);
        EXPECT_EQ(names.description, c.microphone);
        EXPECT_EQ(names.sinkDescription(), c.feed);
        const VirtualMic mic(names);
        EXPECT_NE(mic.sinkArguments().find(std::string("device.description='") + c.feed + "'"), std::string::npos)
            << mic.sinkArguments();
    }
}

// Which processes count as a running copy of "tweetle": the property alone
// never does. Real processes of this machine, and reports of another's.
TEST(VirtualMicHolder, OnlyTheProgramItselfOrAnUncheckableProcessCountsAsARunningCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sleep = QStandardPaths::findExecutable("sleep");
    ASSERT_FALSE(sleep.isEmpty());
    // A process whose executable file is named as the program.
    const QString named = dir.filePath("tweetle");
    ASSERT_TRUE(QFile::copy(sleep, named));
    ASSERT_TRUE(QFile::setPermissions(named, QFile::ReadOwner | QFile::ExeOwner));
    QProcess program;
    program.start(named, {"30"});
    QProcess other;
    other.start(sleep, {"30"});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(other.waitForStarted(5000));
    std::ifstream maxFile("/proc/sys/kernel/pid_max");
    long pidMax = 0;
    ASSERT_TRUE(maxFile >> pidMax);

    struct Case {
        const char* what;
        std::string processId;
        std::string binary;
        std::string machineId;
        HolderCheck expected;
    };
    const std::string self = std::to_string(::getpid());
    const Case cases[] = {
        {"this process (the program's own executable)", self, "anything", "", HolderCheck::kRunningCopy},
        {"a process of an executable named tweetle", std::to_string(program.processId()), "sleep", "",
            HolderCheck::kRunningCopy},
        {"another program with the property", std::to_string(other.processId()), "tweetle", "", HolderCheck::kNotACopy},
        {"a process that does not exist", std::to_string(pidMax), "tweetle", "", HolderCheck::kCannotTell},
        {"no process id", "", "tweetle", "", HolderCheck::kCannotTell},
        {"a process id that is no number", "12x", "tweetle", "", HolderCheck::kCannotTell},
        {"tweetle on another machine", self, "tweetle", "another-machine", HolderCheck::kRunningCopy},
        {"another program on another machine", self, "parec", "another-machine", HolderCheck::kNotACopy},
        {"an unnamed program on another machine", self, "", "another-machine", HolderCheck::kNotACopy},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkHolder("tweetle", c.processId, c.binary, c.machineId), c.expected) << c.what;
    program.kill();
    other.kill();
    program.waitForFinished(5000);
    other.waitForFinished(5000);
}

TEST(VirtualMicOptions, AreTakenOutOfTheCommandLineAndTheRestKeepsItsOrder)
{
    struct Case {
        std::vector<std::string> args;
        bool virtualMic;
        bool hearMyself;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"tweetle"}, false, false, {"tweetle"}},
        {{"tweetle", "12"}, false, false, {"tweetle", "12"}},
        {{"tweetle", "--virtual-mic", "12"}, true, false, {"tweetle", "12"}},
        {{"tweetle", "-7", "--hear-myself", "--virtual-mic"}, true, true, {"tweetle", "-7"}},
        {{"harmonette", "-platform", "offscreen", "--hear-myself"}, false, true,
            {"harmonette", "-platform", "offscreen"}},
        // Only whole words count.
        {{"tweetle", "--virtual-mic=yes", "--virtual"}, false, false, {"tweetle", "--virtual-mic=yes", "--virtual"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(c.args.size());
        const VirtualMicOptions o = takeVirtualMicOptions(argc, argv.data());
        EXPECT_EQ(o.virtualMic, c.virtualMic) << c.args.size();
        EXPECT_EQ(o.hearMyself, c.hearMyself);
        const std::vector<std::string> rest(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

}  // namespace
}  // namespace platform
