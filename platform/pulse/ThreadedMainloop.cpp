/*
 * Runs a libpulse mainloop on a thread that holds one mutex except while it sleeps in poll(), so
 * callers get in only then and the loop's callbacks run with the lock held. start() makes the
 * loop, hooks in poll() and returns once run() has published the thread's id. The destructor tells
 * the loop to quit and joins the thread before it frees what that thread uses.
 */
#include "platform/pulse/ThreadedMainloop.h"

#include "platform/log/Log.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::pulse {

ThreadedMainloop::ThreadedMainloop(std::chrono::microseconds gather) : gather_(gather)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_cond_init(&cond_, nullptr);
}

ThreadedMainloop::~ThreadedMainloop()
{
    if (thread_.joinable()) {
        lock();
        pa_mainloop_quit(loop_, 0);
        // The thread takes the lock again on its way out of poll(), so a join with it held would
        // never end.
        unlock();
        thread_.join();
    }
    if (loop_ != nullptr)
        pa_mainloop_free(loop_);
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

bool ThreadedMainloop::start(const std::string& name, std::string& cause)
{
    errno = 0;
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) {
        cause = errno != 0 ? log::errnoText(errno) : std::string();
        return false;
    }
    api_ = pa_mainloop_get_api(loop_);
    pa_mainloop_set_poll_func(loop_, &ThreadedMainloop::poll, this);
    try {
        thread_ = std::thread([this, shortName = name.substr(0, 15)] { run(shortName); });
    } catch (const std::system_error& e) {
        cause = e.code().message();
        return false;
    }
    lock();
    // run() sets the id under this same lock, so the signal cannot slip in between the test and
    // the wait.
    while (threadId_ == 0)
        wait();
    unlock();
    return true;
}

void ThreadedMainloop::run(const std::string& name)
{
    pthread_setname_np(pthread_self(), name.c_str());
    lock();
    threadId_ = ::gettid();
    signal();
    pa_mainloop_run(loop_, nullptr);
    unlock();
}

void ThreadedMainloop::lock()
{
    pthread_mutex_lock(&mutex_);
}

void ThreadedMainloop::unlock()
{
    pthread_mutex_unlock(&mutex_);
}

void ThreadedMainloop::wait()
{
    // Gives up one level of the recursive mutex: a caller that locked twice would keep the loop's
    // thread out.
    pthread_cond_wait(&cond_, &mutex_);
}

void ThreadedMainloop::signal()
{
    pthread_cond_broadcast(&cond_);
}

// The lock is let go while the thread sleeps, as in libpulse's own.
int ThreadedMainloop::poll(pollfd* fds, unsigned long count, int timeout, void* self)
{
    auto* m = static_cast<ThreadedMainloop*>(self);
    m->unlock();
    int r = ::poll(fds, count, timeout);
    if (r > 0 && m->gather_.count() > 0) {
        const auto ns = std::chrono::nanoseconds(m->gather_).count();
        // 1000 microseconds become 0 s and 1,000,000 ns; an interrupted sleep goes on with what is
        // left.
        timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) { }
        // Asks again without waiting, so descriptors that became ready during the sleep are
        // handled in the same pass.
        r = ::poll(fds, count, 0);
    }
    // Unlocking and locking may change errno, which libpulse reads when the poll fails.
    const int saved = errno;
    m->lock();
    errno = saved;
    return r;
}

}  // namespace platform::pulse
