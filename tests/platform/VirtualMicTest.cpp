// The virtual microphone on a private sound server: what other programs
// record from it, what it leaves behind, leftovers of a crashed run, two
// programs at once, hear-myself and a server that refuses modules.
#include "platform/pulse/VirtualMic.h"

#include "SoundRig.h"
#include "tests/support/PrivateServerTest.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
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

TEST_F(VirtualMicTest, LeftoversOfACrashedRunAreTakenOverWhenWholeAndReplacedOtherwise)
{
    struct Case {
        const char* what;
        bool sink;
        bool source;
        bool loopback;
        bool takenOver;
    };
    const Case cases[] = {
        {"sink and source", true, true, false, true},
        {"sink, source and loopback", true, true, true, true},
        {"sink alone", true, false, false, false},
        {"sink and loopback", true, false, true, false},
    };
    const VirtualMic model(tweetle_);
    const std::string before = modules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long sinkModule = -1;
        if (c.sink)
            sinkModule = load("module-null-sink", model.sinkArguments());
        if (c.source) {
            ASSERT_GE(load("module-remap-source", model.sourceArguments()), 0);
        }
        if (c.loopback) {
            ASSERT_GE(load("module-loopback", model.loopbackArguments()), 0);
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
        const bool sameSink =
            std::find(s.modules.begin(), s.modules.end(), static_cast<std::uint32_t>(sinkModule)) != s.modules.end();
        EXPECT_EQ(sameSink, c.takenOver);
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
    qputenv("VE_SOUND_NO_MODULES", "1");
    test::PrivateServer refusing;
    qunsetenv("VE_SOUND_NO_MODULES");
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
