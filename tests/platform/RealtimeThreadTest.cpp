// Real-time scheduling of the audio thread. The kernel's answer is taken as
// this machine gives it; RealtimeKit is a fake of the test's own on a private
// system bus, asked by a probe that runs as an unprivileged user, as a desktop
// user's program would.
#include "platform/pulse/RealtimeThread.h"

#include "tests/support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using platform::pulse::kAudioThreadPriority;
using platform::pulse::kLoopThreadNice;
using platform::pulse::kRealtimeCpuLimitUs;
using platform::pulse::makeThreadRealtime;
using platform::pulse::raiseThreadPriority;

// Serves as both the user and the group id of the probe; on Linux 65534 is by custom the
// unprivileged "nobody".
constexpr uid_t kNobody = 65534;
// sched_getscheduler() returns the reset-on-fork flag ORed into the policy, so comparing with
// plain SCHED_RR would fail. The flag keeps children of the real-time thread from inheriting its
// scheduling.
constexpr int kRealtimeRoundRobin = SCHED_RR | SCHED_RESET_ON_FORK;

// A thread that waits until the object goes.
class IdleThread {
public:
    IdleThread()
        : thread_([this] {
              std::unique_lock lock(m_);
              tid_ = ::gettid();
              cv_.notify_all();
              cv_.wait(lock, [this] { return done_; });
          })
    {
        std::unique_lock lock(m_);
        // Waits until the new thread has published its id, so tid() has a usable value as soon as
        // the object exists. No thread has id 0, which makes it a fit mark for "not yet".
        cv_.wait(lock, [this] { return tid_ != 0; });
    }
    ~IdleThread()
    {
        {
            // The flag changes under the mutex, so the thread cannot miss it between testing the
            // predicate and going to sleep. The block ends before join(), because the thread must
            // take the mutex again to leave its wait.
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Needs no lock: the id is written before the constructor returns and does not change
    // afterwards.
    pid_t tid() const { return tid_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    pid_t tid_ = 0;
    bool done_ = false;
    // Declared last, so the mutex, the condition variable and both flags are initialised before
    // the thread that uses them starts.
    std::thread thread_;
};

TEST(RealtimeThread, TheKernelMakesItRoundRobinWithACpuLimitWherePermitted)
{
    IdleThread audio;
    // A refusal skips the test only for an ordinary user. As root the kernel is expected to agree,
    // so there a refusal is a failure.
    const auto outcome = makeThreadRealtime(audio.tid());
    if (!outcome.granted && ::geteuid() != 0)
        GTEST_SKIP() << "this user may not set real-time scheduling: " << outcome.how;
    ASSERT_TRUE(outcome.granted) << outcome.how;
    EXPECT_EQ(outcome.how, "by the kernel");
    EXPECT_EQ(::sched_getscheduler(audio.tid()), kRealtimeRoundRobin);
    sched_param param{};
    ASSERT_EQ(::sched_getparam(audio.tid(), &param), 0);
    EXPECT_EQ(param.sched_priority, kAudioThreadPriority);
    // Id 0 means the calling thread, which must have kept its ordinary scheduling.
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER) << "only the audio thread";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &limit), 0);
    // The limit belongs to the whole process, hence no thread id. "At most" also accepts a lower
    // limit that was already in force, while RLIM_INFINITY, the largest value, still fails.
    EXPECT_LE(limit.rlim_max, static_cast<rlim_t>(kRealtimeCpuLimitUs));
}

TEST(RealtimeThread, TheKernelRaisesTheLoopThreadsNiceLevelWherePermittedAndNeverLowersIt)
{
    IdleThread loop;
    const auto outcome = raiseThreadPriority(loop.tid());
    if (!outcome.granted && ::geteuid() != 0)
        GTEST_SKIP() << "this user may not raise a nice level: " << outcome.how;
    ASSERT_TRUE(outcome.granted) << outcome.how;
    EXPECT_EQ(outcome.how, "by the kernel");
    // On Linux PRIO_PROCESS with a thread id reads the nice level of that one thread.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(loop.tid())), kLoopThreadNice);
    EXPECT_EQ(::sched_getscheduler(loop.tid()), SCHED_OTHER) << "only a nice level, not real-time";

    IdleThread better;
    // A smaller number is a better level, so this thread starts four steps ahead of the target.
    // The call must report success and leave it there instead of setting kLoopThreadNice.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(better.tid()), kLoopThreadNice - 4), 0);
    EXPECT_TRUE(raiseThreadPriority(better.tid()).granted);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(better.tid())), kLoopThreadNice - 4);
}

// RealtimeKit's interface as far as the client uses it; grants by setting
// the thread's scheduling itself, as the real one does.
class FakeRealtimeKit : public QDBusVirtualObject {
public:
    // The three limits are only reported through Get. The fake does not hold requests to them, so
    // a client that ignores them shows up in the asked values.
    int maxPriority = 20;
    qlonglong cpuLimitUs = 200'000;
    int minNice = -15;
    // Turns down both kinds of request before the thread is touched; the asked values are still
    // recorded.
    bool refuse = false;
    // Arguments of the latest request, kept for comparison with what the probe prints about
    // itself.
    quint64 askedPid = 0;
    quint64 askedTid = 0;
    quint32 askedPriority = 0;
    int askedNice = 0;

    // Runs when the test thread processes events, which runProbeAsNobody does while the probe
    // waits for its answers. Returning true tells QtDBus that a reply has been sent.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        if (m.member() == "Get" && m.arguments().size() == 2) {
            // Argument 0 is the interface name, which is not looked at. A property other than the
            // two named here gets the CPU limit.
            const QString name = m.arguments().at(1).toString();
            const QVariant value = name == "MaxRealtimePriority" ? QVariant(maxPriority)
                                   : name == "MinNiceLevel"      ? QVariant(minNice)
                                                                 : QVariant(cpuLimitUs);
            // Properties.Get returns a D-Bus variant, so the value is wrapped; a bare integer
            // would give the reply another signature.
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (m.member() == "MakeThreadRealtimeWithPID" && m.arguments().size() == 3) {
            askedPid = m.arguments().at(0).toULongLong();
            askedTid = m.arguments().at(1).toULongLong();
            askedPriority = m.arguments().at(2).toUInt();
            // The test process runs as root and may change a thread of another process, so a grant
            // has a real effect that the probe can read back from the kernel.
            sched_param param{};
            param.sched_priority = static_cast<int>(askedPriority);
            if (refuse || ::sched_setscheduler(static_cast<pid_t>(askedTid), kRealtimeRoundRobin, &param) != 0)
                bus.send(m.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted"));
            else
                bus.send(m.createReply());
            return true;
        }
        if (m.member() == "MakeThreadHighPriorityWithPID" && m.arguments().size() == 3) {
            askedPid = m.arguments().at(0).toULongLong();
            askedTid = m.arguments().at(1).toULongLong();
            askedNice = m.arguments().at(2).toInt();
            if (refuse || ::setpriority(PRIO_PROCESS, static_cast<id_t>(askedTid), askedNice) != 0)
                bus.send(m.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted"));
            else
                bus.send(m.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return {}; }
};

// The defaults are also the result of a probe that did not start or exited with an error; policy
// -1 then matches no expected policy.
struct ProbeResult {
    bool granted = false;
    long long pid = 0;
    long long tid = 0;
    int policy = -1;
    int priority = -1;
    // Hard limit in microseconds; the probe prints -1 when there is none.
    long long cpuLimitUs = 0;
    int nice = 0;
    std::string how;
};

// Runs the probe as user nobody with `busAddress` as its system bus, the
// fake answering on this thread meanwhile.
ProbeResult runProbeAsNobody(const QString& busAddress, const QStringList& arguments = {})
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    probe.setProcessEnvironment(env);
    // Runs in the child between fork and exec. The groups go first, because after the user id has
    // changed the process no longer has the right to change them. _exit leaves without running the
    // exit handlers copied from the test.
    probe.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(120);
    });
    probe.start(VE_REALTIME_PROBE, arguments);
    ProbeResult r;
    if (!probe.waitForStarted(5000))
        return r;
    // Read while the process is known, since QProcess reports 0 once it has finished.
    r.pid = probe.processId();
    // Alternates short waits with event processing, up to about 1000 x 10 ms = 10 s. One long wait
    // would block the fake on this thread, and the probe would wait in vain for its reply.
    for (int i = 0; i < 1000 && !probe.waitForFinished(10); ++i)
        QCoreApplication::processEvents();
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
    const QStringList f = lines.value(0).split(' ');
    if (probe.exitCode() != 0 || f.size() != 6)
        return r;
    r.granted = f[0] == "1";
    r.tid = f[1].toLongLong();
    r.policy = f[2].toInt();
    r.priority = f[3].toInt();
    r.cpuLimitUs = f[4].toLongLong();
    r.nice = f[5].toInt();
    r.how = lines.value(1).toStdString();
    return r;
}

class RealtimeKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the probe runs as another user, which needs root";
        ASSERT_TRUE(dir_.isValid());
        // The probe, as nobody, must reach the bus's socket.
        QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ReadOther | QFile::ExeOther);
        const QString config = dir_.filePath("system.conf");
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The policy lets every user connect, own names and exchange messages: the probe comes as
        // nobody, and the fake claims the RealtimeKit name.
        f.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>system</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                    .arg(dir_.path())
                    .toUtf8());
        // Closing writes out the buffered text before the bus reads its configuration.
        f.close();
        bus_ = std::make_unique<testsupport::PrivateBus>(config);
        ASSERT_FALSE(bus_->address().isEmpty());
        conn_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_->address(), "fake-rtkit"));
        ASSERT_TRUE(conn_->isConnected());
        // The object is registered before the name, so whoever finds the service also finds the
        // object.
        ASSERT_TRUE(conn_->registerVirtualObject("/org/freedesktop/RealtimeKit1", &kit_));
        ASSERT_TRUE(conn_->registerService("org.freedesktop.RealtimeKit1"));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, when there may be no
        // connection yet.
        if (conn_ != nullptr)
            QDBusConnection::disconnectFromBus("fake-rtkit");
    }

    // Members go in reverse order, so the bus object is destroyed before the directory that holds
    // its socket.
    QTemporaryDir dir_;
    std::unique_ptr<testsupport::PrivateBus> bus_;
    std::unique_ptr<QDBusConnection> conn_;
    FakeRealtimeKit kit_;
};

TEST_F(RealtimeKitTest, AsksRealtimeKitWhereTheKernelRefusesWithinItsLimits)
{
    // The first two fields are what the fake reports, the last two what the client must make of
    // it. With a maximum of 2 it has to ask for 2 instead of kAudioThreadPriority, and lower its
    // own CPU limit to 50,000 us.
    struct Case {
        int maxPriority;
        qlonglong cpuLimitUs;
        int priority;
        long long limitSet;
    } cases[] = {
        {20, 200'000, kAudioThreadPriority, 200'000},  // the usual RealtimeKit
        {2, 50'000, 2, 50'000},                        // a stricter one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxPriority);
        kit_.maxPriority = c.maxPriority;
        kit_.cpuLimitUs = c.cpuLimitUs;
        const ProbeResult r = runProbeAsNobody(bus_->address());
        EXPECT_TRUE(r.granted) << r.how;
        EXPECT_EQ(r.how, "by RealtimeKit");
        EXPECT_EQ(static_cast<long long>(kit_.askedPid), r.pid);
        // The probe asks on behalf of its second thread, so this id differs from the process id
        // above.
        EXPECT_EQ(static_cast<long long>(kit_.askedTid), r.tid);
        EXPECT_EQ(static_cast<int>(kit_.askedPriority), c.priority);
        EXPECT_EQ(r.policy, kRealtimeRoundRobin);
        EXPECT_EQ(r.priority, c.priority);
        EXPECT_EQ(r.cpuLimitUs, c.limitSet) << "RealtimeKit grants only within its CPU limit";
    }
}

TEST_F(RealtimeKitTest, AsksRealtimeKitForTheLoopThreadsNiceLevelWithinItsLimit)
{
    // The better of the two levels is not always allowed: a minimum of -15 leaves room for
    // kLoopThreadNice, while -5 cuts the request to -5.
    struct Case {
        int minNice;
        int nice;
    } cases[] = {{-15, kLoopThreadNice}, {-5, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minNice);
        kit_.minNice = c.minNice;
        const ProbeResult r = runProbeAsNobody(bus_->address(), {"nice"});
        EXPECT_TRUE(r.granted) << r.how;
        EXPECT_EQ(r.how, "by RealtimeKit");
        EXPECT_EQ(static_cast<long long>(kit_.askedPid), r.pid);
        EXPECT_EQ(static_cast<long long>(kit_.askedTid), r.tid);
        EXPECT_EQ(kit_.askedNice, c.nice);
        EXPECT_EQ(r.nice, c.nice);
        EXPECT_EQ(r.policy, SCHED_OTHER);
    }
}

TEST_F(RealtimeKitTest, SaysWhyWhenNeitherGrantsIt)
{
    kit_.refuse = true;
    const ProbeResult refused = runProbeAsNobody(bus_->address());
    EXPECT_FALSE(refused.granted);
    EXPECT_EQ(refused.policy, SCHED_OTHER);
    EXPECT_NE(refused.how.find("not permitted by the kernel (Operation not permitted)"), std::string::npos)
        << refused.how;
    // The text in brackets is the message of the fake's error reply; the one above is the kernel's
    // own error.
    EXPECT_NE(refused.how.find("nor by RealtimeKit (Operation not permitted)"), std::string::npos) << refused.how;

    const ProbeResult niceRefused = runProbeAsNobody(bus_->address(), {"nice"});
    EXPECT_FALSE(niceRefused.granted);
    // An empty ProbeResult has level 0 as well, so the reason checked next is what shows that the
    // probe really reported.
    EXPECT_EQ(niceRefused.nice, 0);
    EXPECT_NE(niceRefused.how.find("nor by RealtimeKit (Operation not permitted)"), std::string::npos)
        << niceRefused.how;

    // Nothing listens at this path, so the client fails at connecting and the fake is not asked.
    const ProbeResult noBus = runProbeAsNobody("unix:path=" + dir_.filePath("no-bus"));
    EXPECT_FALSE(noBus.granted);
    EXPECT_EQ(noBus.policy, SCHED_OTHER);
    EXPECT_NE(noBus.how.find("no system bus for RealtimeKit"), std::string::npos) << noBus.how;
}

}  // namespace
