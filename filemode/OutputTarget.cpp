#include "filemode/OutputTarget.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace filemode {

namespace {

// Hops of links followed before giving up, as the kernel counts them.
constexpr int kMaxLinks = 40;

[[noreturn]] void refuse(const std::string& output, const std::string& reason)
{
    throw RunError("cannot write " + output + ": " + reason);
}

[[noreturn]] void refuseErrno(const std::string& output, int error)
{
    refuse(output, errnoText(error));
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string entryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link of /proc, such as /proc/self/fd/1, names no path the kernel could
// walk again (a pipe, a deleted file): it is followed by the kernel only.
bool onProc(const std::string& path)
{
    struct statfs fs { };
    return ::statfs(folderOf(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string readLink(const std::string& path, int& error)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
        error = errno;
        return {};
    }
    target.resize(static_cast<std::size_t>(n));
    error = 0;
    return target;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa { };
    struct stat sb { };
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool mayFollowLink(const struct stat& link, const struct stat& folder, uid_t follower)
{
    if (!S_ISLNK(link.st_mode))
        return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == follower || link.st_uid == folder.st_uid;
}

OutputTarget findTarget(const std::string& output, Container container)
{
    OutputTarget target;
    target.container = container;
    target.shownName = outputName(output);
    if (output == "-")
        return target;

    // The links at OUT are walked here, one at a time, so that each gets the
    // sticky-folder rule whether or not the kernel's protection is on; the
    // folders on the way are the kernel's to walk.
    std::string path = output;
    struct stat st { };
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (hops > kMaxLinks)
            refuseErrno(output, ELOOP);
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                refuseErrno(output, errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        struct stat folder { };
        if (::stat(folderOf(path).c_str(), &folder) != 0)
            refuseErrno(output, errno);
        if (!mayFollowLink(st, folder, ::geteuid()))
            refuseErrno(output, EACCES);
        int error = 0;
        std::string next = readLink(path, error);
        if (error != 0)
            refuseErrno(output, error);
        if (onProc(path) && !next.starts_with('/')) {
            // A pipe or device behind /proc/self/fd: the kernel opens it.
            if (::stat(path.c_str(), &st) != 0)
                refuseErrno(output, errno);
            if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
                refuse(output, "not a file, FIFO or character device");
            exists = true;
            break;
        }
        path = next.starts_with('/') ? next : folderOf(path) + "/" + next;
    }

    if (exists) {
        if (S_ISDIR(st.st_mode))
            refuseErrno(output, EISDIR);
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                refuseErrno(output, errno);
            target.kind = OutputTarget::Kind::Stream;
            target.streamPath = path;
            return target;
        }
        if (!S_ISREG(st.st_mode))
            refuse(output, "not a file, FIFO or character device");
    }

    target.name = entryOf(path);
    if (target.name.empty() || target.name == "." || target.name == "..")
        refuseErrno(output, EISDIR);
    target.folder.reset(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder)
        refuseErrno(output, errno);
    struct stat folder { };
    if (::fstat(target.folder.get(), &folder) != 0)
        refuseErrno(output, errno);
    // The temporary file is made and linked in the folder.
    if (::faccessat(target.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        refuseErrno(output, errno);
    if (!exists) {
        target.kind = OutputTarget::Kind::NewFile;
        return target;
    }

    // The file as the folder now holds it, which the commit checks again.
    if (::fstatat(target.folder.get(), target.name.c_str(), &target.replaced, AT_SYMLINK_NOFOLLOW) != 0)
        refuseErrno(output, errno);
    if (!S_ISREG(target.replaced.st_mode))
        refuse(output, "it changed while it was checked");
    if (::faccessat(target.folder.get(), target.name.c_str(), W_OK, AT_EACCESS) != 0)
        refuseErrno(output, errno);
    // A sticky folder lets only the file's or the folder's owner replace it.
    const uid_t user = ::geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && target.replaced.st_uid != user && folder.st_uid != user)
        refuseErrno(output, EPERM);
    target.kind = OutputTarget::Kind::Replace;
    return target;
}

OutputTarget checkTarget(const std::string& input, const std::string& output)
{
    const std::optional<Container> container = containerFor(output);
    if (!container)
        refuse(output, "unknown format (name it .wav or .flac)");
    if (input != "-" && output != "-" && sameFile(input, output))
        refuse(output, "it is the input file");
    return findTarget(output, *container);
}

}  // namespace filemode
