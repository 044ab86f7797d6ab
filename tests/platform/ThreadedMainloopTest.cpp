// The thread that runs libpulse's mainloop: callbacks on its own thread under
// the lock, wait() and signal() across threads, and the moment it lets pass
// after a wake so that messages written in a row are handled together.
#include "platform/pulse/ThreadedMainloop.h"

#include "platform/pulse/ServerConnection.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace platform::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe watched by the loop; each wake reads all that waits in it.
class PipeWatch {
public:
    explicit PipeWatch(ThreadedMainloop& loop) : loop_(loop)
    {
        EXPECT_EQ(::pipe2(fds_.data(), O_NONBLOCK | O_CLOEXEC), 0);
        MainloopLock lock(&loop_);
        event_ = loop_.api()->io_new(loop_.api(), fds_[0], PA_IO_EVENT_INPUT, &PipeWatch::onReadable, this);
    }
    ~PipeWatch()
    {
        {
            MainloopLock lock(&loop_);
            loop_.api()->io_free(event_);
        }
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    void write(char c) { EXPECT_EQ(::write(fds_[1], &c, 1), 1); }

    // Lock held while these are read.
    std::string reads;  // what each wake read, wakes separated by '|'
    std::size_t bytes = 0;
    pid_t handledOn = 0;  // the thread of the last wake
    Clock::time_point handledAt;

private:
    static void onReadable(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self)
    {
        auto* w = static_cast<PipeWatch*>(self);
        std::array<char, 16> buf{};
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            if (!w->reads.empty())
                w->reads += '|';
            w->reads.append(buf.data(), static_cast<std::size_t>(n));
            w->bytes += static_cast<std::size_t>(n);
        }
        w->handledOn = ::gettid();
        w->handledAt = Clock::now();
        w->loop_.signal();
    }

    ThreadedMainloop& loop_;
    std::array<int, 2> fds_{-1, -1};
    pa_io_event* event_ = nullptr;
};

// Waits under the lock until the watch has read `count` characters.
void waitForReads(ThreadedMainloop& loop, const PipeWatch& watch, std::size_t count)
{
    while (watch.bytes < count)
        loop.wait();
}

TEST(ThreadedMainloop, RunsCallbacksOnItsOwnThreadUnderItsRecursiveLockAndEndsTheThread)
{
    pid_t tid = 0;
    {
        ThreadedMainloop loop(0us);
        std::string cause;
        ASSERT_TRUE(loop.start("test-loop", cause)) << cause;
        tid = loop.threadId();
        ASSERT_NE(tid, 0);
        EXPECT_NE(tid, ::gettid());
        EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid)));
        PipeWatch watch(loop);
        {
            MainloopLock outer(&loop);
            MainloopLock inner(&loop);  // libpulse's callers nest the lock
            watch.write('a');
            // Held by this thread: the loop must not run the callback meanwhile.
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(watch.reads, "");
        }
        MainloopLock lock(&loop);
        waitForReads(loop, watch, 1);
        EXPECT_EQ(watch.reads, "a");
        EXPECT_EQ(watch.handledOn, tid);
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) << "the thread outlived the loop";
}

TEST(ThreadedMainloop, HandlesMessagesWrittenInARowInOneWakeAfterTheGatherTime)
{
    constexpr auto gather = 200ms;
    ThreadedMainloop loop(gather);
    std::string cause;
    ASSERT_TRUE(loop.start("test-loop", cause)) << cause;
    PipeWatch watch(loop);
    const Clock::time_point written = Clock::now();
    watch.write('a');
    watch.write('b');
    watch.write('c');
    MainloopLock lock(&loop);
    waitForReads(loop, watch, 3);
    EXPECT_EQ(watch.reads, "abc") << "one wake for the three";
    EXPECT_GE(watch.handledAt - written, gather);
}

}  // namespace
}  // namespace platform::pulse
