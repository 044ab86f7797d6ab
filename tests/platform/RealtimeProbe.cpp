// Asks for real-time scheduling of one of its threads and prints what came
// of it: "<granted 0|1> <tid> <policy> <priority> <rttime limit>" on the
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
    const platform::pulse::RealtimeOutcome outcome = platform::pulse::makeThreadRealtime(tid);
    sched_param param{};
    const int policy = ::sched_getscheduler(tid);
    ::sched_getparam(tid, &param);
    rlimit rt{};
    ::getrlimit(RLIMIT_RTTIME, &rt);
    std::printf("%d %d %d %d %lld\n%s\n", outcome.granted ? 1 : 0, static_cast<int>(tid), policy,
        param.sched_priority, rt.rlim_max == RLIM_INFINITY ? -1LL : static_cast<long long>(rt.rlim_max),
        outcome.how.c_str());
    done = true;
    cv.notify_all();
    lock.unlock();
    audio.join();
    return 0;
}
