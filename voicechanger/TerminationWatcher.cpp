/*
 * Turns SIGINT and SIGTERM into the Qt signal requested. The handler only writes the signal number
 * to a pipe; a notifier on the read end then lets drain() emit from the event loop, where ordinary
 * code may run. The pipe and the previous handlers are file-wide because a signal handler receives
 * no object, so this serves one watcher at a time.
 */
#include "TerminationWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tweetle {

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction oldInt;
struct sigaction oldTerm;

extern "C" void onTerminationSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending request; losing this byte is fine.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent)
{
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and drain() stops once
    // the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &oldInt) != 0 || ::sigaction(SIGTERM, &action, &oldTerm) != 0) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

TerminationWatcher::~TerminationWatcher()
{
    if (!notifier_)
        return;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    // Deleted before its descriptor is closed. The previous handlers are already back, so no later
    // signal writes to the closed pipe.
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationWatcher::drain()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit requested(byte);
}

}  // namespace tweetle
