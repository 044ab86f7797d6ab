// What a program's command-line run writes on its own: all of its text, also
// when signals interrupt the writing.

#include "filemode/FileRun.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace filemode {
namespace {

extern "C" void ignoreSignal(int)
{ }

TEST(FileRun, WritesAllOfItsTextThoughSignalsInterruptTheWrites)
{
    // A handler without SA_RESTART: a write blocked on a full pipe fails with
    // EINTR when nothing went through yet.
    struct sigaction action { };
    struct sigaction previous { };
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);

    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "line " + std::to_string(i) + " of the help\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        writeText(fds[1], text);
        ::close(fds[1]);
        done = true;
    });

    std::string received;
    char chunk[4096];
    for (;;) {
        // Interrupt the writer while the pipe is full, before and after it makes room.
        for (int i = 0; i < 3 && !done; ++i) {
            ::pthread_kill(writer.native_handle(), SIGUSR2);
            std::this_thread::yield();
        }
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

}  // namespace
}  // namespace filemode
