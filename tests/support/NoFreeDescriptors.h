#pragma once
// Lowers the process's descriptor limit so that the next descriptor a call
// asks for is refused with EMFILE, standing in for a process that has run out
// of them. Puts the limit back when it goes. Main thread only; nothing else
// may open descriptors meanwhile.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
            return;
        // New descriptors take the lowest free number: with the limit there,
        // none is left below it.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
    ~NoFreeDescriptors()
    {
        if (active_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

    // Whether the limit is in force.
    bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

}  // namespace testsupport
