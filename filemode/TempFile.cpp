#include "TempFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace filemode {

namespace {

// The named temporary file the handlers remove: its folder and name. The
// name is written before `tempArmed` is set and cleared after it is unset.
std::atomic<int> tempDir{-1};
std::atomic<bool> tempArmed{false};
char tempName[NAME_MAX + 1];
std::atomic<bool> installed{false};

// Signals that end a program by default and arrive from outside.
constexpr int kOutsideSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};
// Signals of the program's own faults.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

sigset_t outsideSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kOutsideSignals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

extern "C" void removeTempAndEnd(int signal)
{
    if (tempArmed.load())
        ::unlinkat(tempDir.load(), tempName, 0);
    // Ends the program as the signal would have, once this handler returns.
    struct sigaction standard { };
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

void catchIfDefault(int signal)
{
    struct sigaction current { };
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL)
        return;
    struct sigaction action { };
    action.sa_handler = removeTempAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Blocks the outside signals in this thread while the temporary file and
// what the handlers know of it change together.
class HandlersHeld {
public:
    HandlersHeld()
    {
        const sigset_t set = outsideSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~HandlersHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    HandlersHeld(const HandlersHeld&) = delete;
    HandlersHeld& operator=(const HandlersHeld&) = delete;

private:
    sigset_t saved_;
};

std::string randomSuffix()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kLetters[b % (std::size(kLetters) - 1)];
    return suffix;
}

}  // namespace

void installTemporaryCleanup()
{
    if (installed.exchange(true))
        return;
    for (int s : kOutsideSignals)
        catchIfDefault(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        catchIfDefault(s);
    for (int s : kFaultSignals)
        catchIfDefault(s);
}

void keepCleanupSignalsOffThisThread()
{
    const sigset_t set = outsideSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TempFile::~TempFile()
{
    fd_.reset();
    if (!name_.empty() && !committed_) {
        HandlersHeld held;
        ::unlinkat(dir_.get(), name_.c_str(), 0);
        forget();
    }
}

void TempFile::forget()
{
    if (tempArmed.load() && tempDir.load() == dir_.get() && name_ == tempName) {
        tempArmed.store(false);
        tempName[0] = '\0';
        tempDir.store(-1);
    }
}

int TempFile::create(const std::string& target)
{
    // Through a link to the file it names, which keeps the link.
    std::string path = target;
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    target_ = slash == std::string::npos ? path : path.substr(slash + 1);
    dir_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_)
        return errno;

    // A new file gets the usual permissions, a replaced one keeps its own.
    struct stat st { };
    mode_t mode;
    if (::fstatat(dir_.get(), target_.c_str(), &st, 0) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + target_ + "." + randomSuffix();
        if (name.size() > NAME_MAX)
            return ENAMETOOLONG;
        HandlersHeld held;
        const int fd = ::openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        fd_.reset(fd);
        name_ = std::move(name);
        std::memcpy(tempName, name_.c_str(), name_.size() + 1);
        tempDir.store(dir_.get());
        tempArmed.store(true);
        ::fchmod(fd, mode);
        return 0;
    }
    return EEXIST;
}

int TempFile::commit()
{
    const int fd = fd_.release();
    if (::close(fd) != 0)
        return errno;
    HandlersHeld held;
    if (::renameat(dir_.get(), name_.c_str(), dir_.get(), target_.c_str()) != 0)
        return errno;
    committed_ = true;
    forget();
    return 0;
}

}  // namespace filemode
