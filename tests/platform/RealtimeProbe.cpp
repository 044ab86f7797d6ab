// Asks for real-time scheduling of one of its threads (or, with the argument
// "nice", for a better nice level) and prints what came of it:
// "<granted 0|1> <tid> <policy> <priority> <rttime limit> <nice>" on the
// first line, the reason on the second. RealtimeThreadTest runs it as
// another user, where the kernel refuses and RealtimeKit is asked.
#include "platform/pulse/RealtimeThread.h"

#include <QCoreApplication>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::mutex m;
    std::condition_variable cv;
    pid_t tid = 0;
    bool done = false;
    std::thread audio([&] {
        std::unique_lock lock(m);
        tid = ::gettid();
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return tid != 0; });
    const bool nice = argc > 1 && std::string_view(argv[1]) == "nice";
    const platform::pulse::RealtimeOutcome outcome =
        nice ? platform::pulse::raiseThreadPriority(tid) : platform::pulse::makeThreadRealtime(tid);
    sched_param param{};
    const int policy = ::sched_getscheduler(tid);
    ::sched_getparam(tid, &param);
    rlimit rt{};
    ::getrlimit(RLIMIT_RTTIME, &rt);
    const int niceLevel = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    std::printf("%d %d %d %d %lld %d\n%s\n", outcome.granted ? 1 : 0, static_cast<int>(tid), policy,
        param.sched_priority, rt.rlim_max == RLIM_INFINITY ? -1LL : static_cast<long long>(rt.rlim_max), niceLevel,
        outcome.how.c_str());
    done = true;
    cv.notify_all();
    lock.unlock();
    audio.join();
    return 0;
}
