#pragma once
// The descriptor calls of the file runs, each retried when a signal
// interrupts it, and an owned descriptor. Plain C++, no Qt.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

namespace filemode {

// strerror's text for `error`.
std::string errnoText(int error);

// Writes all of `size` bytes to `fd`; 0, or the error number of the failed call.
int writeAll(int fd, const void* data, std::size_t size);
// Writes all of `size` bytes at `offset` of `fd`; 0, or the error number.
int writeAllAt(int fd, const void* data, std::size_t size, off_t offset);
// One read(2) of up to `size` bytes, retried while interrupted: the bytes
// read, 0 at the end, -1 with errno on failure.
ssize_t readSome(int fd, void* data, std::size_t size);

// An open descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace filemode
