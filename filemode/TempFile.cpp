#include "filemode/TempFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace filemode {

namespace {

// The named temporary file the handlers remove: its folder and name. The
// name is written before `tempArmed` is set and cleared after it is unset.
std::atomic<int> tempFolder{-1};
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
        ::unlinkat(tempFolder.load(), tempName, 0);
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

// Blocks the outside signals in this thread while a named file and what the
// handlers know of it change together.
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

void arm(int folder, const std::string& name)
{
    std::memcpy(tempName, name.c_str(), name.size() + 1);
    tempFolder.store(folder);
    tempArmed.store(true);
}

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

// ".TARGET.XXXXXX", the target shortened where the name would be too long.
std::string namedTemp(const std::string& target)
{
    return "." + target.substr(0, NAME_MAX - 8) + "." + randomSuffix();
}

// An unnamed file cannot be made here (rather than: making files fails).
bool unnamedRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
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

mode_t newFileMode()
{
    // From /proc, since umask() can only be read by changing it, which
    // another thread making a file would see.
    mode_t mask = 022;
    bool found = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        mask = static_cast<mode_t>(value);
    }
    if (!found) {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

TempFile::~TempFile()
{
    fd_.reset();
    if (named()) {
        HandlersHeld held;
        ::unlinkat(folder_.get(), name_.c_str(), 0);
        disarm();
    }
}

void TempFile::disarm()
{
    if (tempArmed.load() && tempFolder.load() == folder_.get() && name_ == tempName) {
        tempArmed.store(false);
        tempName[0] = '\0';
        tempFolder.store(-1);
    }
    name_.clear();
}

int TempFile::create(int folder, const std::string& target, Kind kind)
{
    folder_.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_)
        return errno;
    target_ = target;
    if (kind == Kind::Unnamed) {
        const int fd = ::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_.reset(fd);
            // It is linked in through /proc; without /proc it could not be.
            if (::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0)
                return 0;
            fd_.reset();
        } else if (!unnamedRefused(errno)) {
            return errno;
        }
    }
    return createNamed();
}

int TempFile::create(const std::string& path, Kind kind)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    return create(fd.get(), slash == std::string::npos ? path : path.substr(slash + 1), kind);
}

int TempFile::createNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = namedTemp(target_);
        HandlersHeld held;
        const int fd = ::openat(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        fd_.reset(fd);
        name_ = std::move(name);
        arm(folder_.get(), name_);
        return 0;
    }
    return EEXIST;
}

int TempFile::linkUnnamed(const std::string& as)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), folder_.get(), as.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int TempFile::commitNew(mode_t mode)
{
    if (::fchmod(fd_.get(), mode) != 0)
        return errno;
    if (!named()) {
        // A link never replaces: what appeared meanwhile stays.
        const int error = linkUnnamed(target_);
        fd_.reset();
        return error;
    }
    return placeNamed(false);
}

int TempFile::commitReplacing(const struct stat& replaced)
{
    mode_t mode = replaced.st_mode & 01777;
    if (::fchown(fd_.get(), replaced.st_uid, replaced.st_gid) != 0 &&
        ::fchown(fd_.get(), static_cast<uid_t>(-1), replaced.st_gid) != 0) {
        // Our group instead of theirs: it gets no more than everyone.
        mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
    }
    if (::fchmod(fd_.get(), mode) != 0)
        return errno;
    if (!named()) {
        // Named only from the link to the rename.
        for (int attempt = 0;; ++attempt) {
            std::string name = namedTemp(target_);
            HandlersHeld held;
            const int error = linkUnnamed(name);
            if (error == 0) {
                name_ = std::move(name);
                arm(folder_.get(), name_);
                break;
            }
            if (error != EEXIST || attempt == 100)
                return error;
        }
    }
    struct stat now { };
    if (::fstatat(folder_.get(), target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (now.st_dev != replaced.st_dev || now.st_ino != replaced.st_ino)
        return EEXIST;
    return placeNamed(true);
}

int TempFile::placeNamed(bool replace)
{
    const int fd = fd_.release();
    if (::close(fd) != 0)
        return errno;
    HandlersHeld held;
    int result;
    if (replace) {
        result = ::renameat(folder_.get(), name_.c_str(), folder_.get(), target_.c_str());
    } else {
        result = ::renameat2(folder_.get(), name_.c_str(), folder_.get(), target_.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A filesystem without RENAME_NOREPLACE: a link does not replace either.
            result = ::linkat(folder_.get(), name_.c_str(), folder_.get(), target_.c_str(), 0);
            if (result == 0)
                ::unlinkat(folder_.get(), name_.c_str(), 0);
        }
    }
    if (result != 0)
        return errno;
    disarm();
    return 0;
}

}  // namespace filemode
