#pragma once
// libpulse's mainloop on a thread of its own, used as pa_threaded_mainloop is:
// one lock for the thread and its callers, wait() and signal(). One
// difference: after a wake the thread lets a moment pass before it handles
// what woke it. The server sends each period's record data and play request
// as several messages in a row; a real-time thread on the other core would
// run at the first at once and wake again for each of the others, six wakes
// where one does. No Qt.

#include <pulse/mainloop.h>
#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

struct pollfd;

namespace platform::pulse {

// Long enough for the server to write one period's messages; a record chunk
// reaches the loop this much later.
inline constexpr std::chrono::microseconds kGatherTime{1000};

class ThreadedMainloop {
public:
    explicit ThreadedMainloop(std::chrono::microseconds gather = kGatherTime);
    // Stops the thread. The lock must not be held.
    ~ThreadedMainloop();
    ThreadedMainloop(const ThreadedMainloop&) = delete;
    ThreadedMainloop& operator=(const ThreadedMainloop&) = delete;

    // Starts the thread, named `name` (at most 15 characters are kept).
    // False, with errno's text in `cause` where there is one, when it could not.
    bool start(const std::string& name, std::string& cause);
    pa_mainloop_api* api() { return api_; }
    // The thread's kernel id once started, else 0.
    pid_t threadId() const { return threadId_; }

    // Recursive, and inherits the priority of a real-time waiter, as libpulse's.
    void lock();
    void unlock();
    // Lock held, not on the loop's thread: lets the lock go until signal().
    void wait();
    // Wakes every wait(); on the loop's thread or with the lock held.
    void signal();

private:
    static int poll(pollfd* fds, unsigned long count, int timeout, void* self);
    void run(const std::string& name);

    std::chrono::microseconds gather_;
    pa_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pthread_mutex_t mutex_{};
    pthread_cond_t cond_{};
    std::thread thread_;
    pid_t threadId_ = 0;
};

}  // namespace platform::pulse
