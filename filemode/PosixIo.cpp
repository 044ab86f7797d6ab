/*
 * Repeats read, write and pwrite when a signal interrupts them and hands other errors back, as a
 * number from the writers and through errno from readSome.
 */
#include "filemode/PosixIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace filemode {

std::string errnoText(int error)
{
    return std::strerror(error);
}

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A call may take fewer bytes than asked: after 3000 of 8192, the next starts at byte 3000
        // with 5192 left.
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int writeAllAt(int fd, const void* data, std::size_t size, off_t offset)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, at, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
        // pwrite does not move the descriptor's own position, so the offset must advance with the
        // data.
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t readSome(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

}  // namespace filemode
