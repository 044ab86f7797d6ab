/*
 * Copies a source descriptor into a pipe on a thread of its own and, while keeping_ is set,
 * remembers what passed through. Bytes already taken with readHead are given to the constructor
 * and go into the pipe first. takeAll ends the copying and rebuilds the input from its first byte
 * as a seekable memory file, which needs keeping_ to have stayed set until then. The thread owns
 * kept_ and the reading of source_ until stop has joined it.
 */
#include "filemode/InputPump.h"

#include "filemode/TempFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace filemode {

namespace {

constexpr std::size_t kChunk = 65536;

// Waits until `fd` can be read or `wake` has been written; false for the wake.
bool waitReadable(int fd, int wake)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, wake >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the read reports it
        }
        // The wake is looked at first, so a stop wins even when the source has data waiting.
        if (wake >= 0 && fds[1].revents != 0)
            return false;
        // A hang-up or an error on `fd` counts as readable too; the read that follows tells which
        // it is.
        return true;
    }
}

// Reads until `want` bytes or the end of `fd`; `got` says how many. 0, or the
// error number.
int readUpTo(int fd, char* data, std::size_t want, std::size_t& got)
{
    got = 0;
    while (got < want) {
        waitReadable(fd, -1);
        const ssize_t n = readSome(fd, data + got, want - got);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// A failure to start is not thrown but stored in startError_, which takeAll returns.
InputPump::InputPump(int source, std::vector<char> head) : source_(source), kept_(std::move(head))
{
    int pipeFds[2];
    int wakeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(wakeFds, O_CLOEXEC) != 0) {
        startError_ = errno;
        return;
    }
    readEnd_.reset(pipeFds[0]);
    writeEnd_.reset(pipeFds[1]);
    wake_[0].reset(wakeFds[0]);
    wake_[1].reset(wakeFds[1]);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        startError_ = e.code().value();
    }
}

InputPump::~InputPump()
{
    stop();
}

void InputPump::stop()
{
    // Closing the read end frees a thread blocked writing to a full pipe, and the wake byte frees
    // one waiting for the source. Without both, the join could wait forever.
    readEnd_.reset();
    if (thread_.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(wake_[1].get(), "x", 1);
        thread_.join();
    }
}

void InputPump::run()
{
    // A reader that has gone shows as EPIPE; the signals are the main thread's.
    keepCleanupSignalsOffThisThread();
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    if (writeAll(writeEnd_.get(), kept_.data(), kept_.size()) != 0) {
        writeEnd_.reset();
        return;
    }
    std::vector<char> chunk(kChunk);
    for (;;) {
        if (!waitReadable(source_, wake_[0].get()))
            break;
        const ssize_t n = readSome(source_, chunk.data(), chunk.size());
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n < 0) {
            // Stored before the write end closes, so it is already set when the pipe's reader sees
            // the end.
            sourceError_ = errno;
            break;
        }
        if (n == 0)
            break;
        // The chunk is kept before it is written: if the write fails because the read end has
        // closed, takeAll still has these bytes.
        if (keeping_)
            kept_.insert(kept_.end(), chunk.begin(), chunk.begin() + n);
        else if (!kept_.empty())
            std::vector<char>().swap(kept_);
        if (writeAll(writeEnd_.get(), chunk.data(), static_cast<std::size_t>(n)) != 0)
            break;
    }
    writeEnd_.reset();
}

// `head` ends up shorter than `want` when the input is; after an error it holds what was read
// until then.
int InputPump::readHead(int source, std::vector<char>& head, std::size_t want)
{
    head.assign(want, 0);
    std::size_t got = 0;
    const int error = readUpTo(source, head.data(), want, got);
    head.resize(got);
    return error;
}

int InputPump::takeAll(UniqueFd& file)
{
    // Only after the join may this thread touch kept_ and go on reading source_. With a head of
    // 4096 bytes and one chunk of 65536 pumped, the file gets those 69632 bytes first, then the
    // rest.
    stop();
    if (startError_ != 0)
        return startError_;
    file.reset(::memfd_create("sound-input", MFD_CLOEXEC));
    if (!file)
        return errno;
    if (const int error = writeAll(file.get(), kept_.data(), kept_.size()); error != 0)
        return error;
    std::vector<char>().swap(kept_);
    if (const int error = sourceError_.load(); error != 0)
        return error;
    std::vector<char> chunk(kChunk);
    for (;;) {
        std::size_t got = 0;
        if (const int error = readUpTo(source_, chunk.data(), chunk.size(), got); error != 0)
            return error;
        if (got == 0)
            break;
        if (const int error = writeAll(file.get(), chunk.data(), got); error != 0)
            return error;
    }
    // The writes left the offset at the end; the caller gets the file rewound.
    return ::lseek(file.get(), 0, SEEK_SET) < 0 ? errno : 0;
}

}  // namespace filemode
