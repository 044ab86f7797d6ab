/*
 * Asks the kernel directly for a better scheduling class or nice level and, when refused, repeats
 * the request to RealtimeKit with blocking D-Bus calls. The kernel's refusal text travels along,
 * so that a final failure names both reasons. Nothing is kept between calls except the process's
 * own limit on real-time CPU time, which has to be lowered before a thread becomes real-time by
 * either way.
 */
#include "platform/pulse/RealtimeThread.h"

#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::pulse {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";

// The limit is lowered only where it is higher: a stricter one of the user's
// stays.
bool limitRealtimeCpu(long long maxUs)
{
    rlimit now{};
    if (::getrlimit(RLIMIT_RTTIME, &now) != 0)
        return false;
    const auto wanted = static_cast<rlim_t>(maxUs);
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= wanted)
        return true;
    // Both limits come down together: with soft and hard unlimited and maxUs 200000, both become
    // 200000. An unprivileged process cannot raise a hard limit again, so this lasts for the life
    // of the process.
    rlimit lower{std::min(now.rlim_cur, wanted), wanted};
    return ::setrlimit(RLIMIT_RTTIME, &lower) == 0;
}

QDBusMessage ask(const QDBusConnection& bus, QDBusMessage call)
{
    // A timeout or a missing service comes back as an error message, not as an exception, so
    // callers test the reply's type.
    return bus.call(call, QDBus::Block, kRealtimeAskTimeoutMs);
}

// A property of RealtimeKit's, or `fallback` when it does not say.
long long property(const QDBusConnection& bus, const char* name, long long fallback)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    // Get takes the interface name first; RealtimeKit's interface is spelled like its service,
    // hence kService here.
    get << QString(kService) << QString(name);
    const QDBusMessage reply = ask(bus, get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallback;
    bool ok = false;
    // Get wraps the value in a D-Bus variant, which has to be unwrapped before the number can be
    // read.
    const long long value = reply.arguments().first().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? value : fallback;
}

QDBusMessage makeCall(const char* method, pid_t tid)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    // D-Bus matches argument types exactly, so both ids are widened to unsigned 64-bit; callers
    // append the priority or nice level last.
    call << QVariant::fromValue(static_cast<quint64>(::getpid())) << QVariant::fromValue(static_cast<quint64>(tid));
    return call;
}

RealtimeOutcome answerOf(const QDBusMessage& reply, const std::string& kernelRefusal)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, "by RealtimeKit"};
    return {false, kernelRefusal + " nor by RealtimeKit (" + reply.errorMessage().toStdString() + ")"};
}

std::string notByKernel(int error)
{
    return "not permitted by the kernel (" + log::errnoText(error) + ")";
}

RealtimeOutcome throughRealtimeKit(pid_t tid, const std::string& kernelRefusal)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {false, kernelRefusal + " and no system bus for RealtimeKit"};
    const long long maxPriority = property(bus, "MaxRealtimePriority", kAudioThreadPriority);
    const long long cpuLimit = property(bus, "RTTimeUSecMax", kRealtimeCpuLimitUs);
    if (maxPriority < 1)
        return {false, kernelRefusal + " and RealtimeKit hands out no real-time priority"};
    // The stricter of the two limits wins: an answer of 100000 gives 100000, one of 500000 leaves
    // 200000.
    if (!limitRealtimeCpu(std::min(cpuLimit, kRealtimeCpuLimitUs)))
        return {false,
            kernelRefusal + " and the real-time CPU limit RealtimeKit needs cannot be set: " + log::errnoText(errno)};
    // A maximum of 20 gives priority 4, a maximum of 2 gives 2.
    const auto priority = static_cast<quint32>(std::min<long long>(kAudioThreadPriority, maxPriority));
    QDBusMessage make = makeCall("MakeThreadRealtimeWithPID", tid);
    make << QVariant::fromValue(priority);
    return answerOf(ask(bus, make), kernelRefusal);
}

RealtimeOutcome niceThroughRealtimeKit(pid_t tid, const std::string& kernelRefusal)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {false, kernelRefusal + " and no system bus for RealtimeKit"};
    const long long minNice = property(bus, "MinNiceLevel", kLoopThreadNice);
    QDBusMessage make = makeCall("MakeThreadHighPriorityWithPID", tid);
    // Lower nice levels are stronger, so the larger number is the permitted one: a minimum of -15
    // gives -11, a minimum of -5 gives -5.
    make << QVariant::fromValue(static_cast<qint32>(std::max<long long>(kLoopThreadNice, minNice)));
    return answerOf(ask(bus, make), kernelRefusal);
}

}  // namespace

RealtimeOutcome makeThreadRealtime(pid_t tid)
{
    if (tid <= 0)
        return {false, "the audio thread is not known"};
    sched_param param{};
    param.sched_priority = kAudioThreadPriority;
    // The limit first: from the moment the thread is real-time a spinning
    // bug must not take a core for good.
    if (limitRealtimeCpu(kRealtimeCpuLimitUs) && ::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return {true, "by the kernel"};
    // errno belongs to whichever call failed, the limit or the scheduler, since the second is not
    // tried after the first fails.
    return throughRealtimeKit(tid, notByKernel(errno));
}

RealtimeOutcome raiseThreadPriority(pid_t tid)
{
    if (tid <= 0)
        return {false, "the thread is not known"};
    // getpriority may return -1 as a genuine level, so only a cleared errno tells that from an
    // error. A thread at -15 is left alone; one at 0 goes on to setpriority.
    errno = 0;
    if (::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) <= kLoopThreadNice && errno == 0)
        return {true, "already"};  // never lowered
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLoopThreadNice) == 0)
        return {true, "by the kernel"};
    return niceThroughRealtimeKit(tid, notByKernel(errno));
}

}  // namespace platform::pulse
