#pragma once
// A lowered file size limit for the whole process, standing in for a full
// disk: SIGXFSZ is ignored meanwhile, so a write past the limit fails with
// EFBIG instead of ending the process. The object puts back the limit and
// the signal's handling also when a test ends early. Main thread only; no
// other test may change either at the same time.

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

class FileSizeLimit {
public:
    FileSizeLimit() = default;
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() { restore(); }

    // Lowers the soft limit to `bytes` (the first call also saves the limit
    // and ignores SIGXFSZ); false when a system call failed.
    bool set(rlim_t bytes)
    {
        if (!saved_) {
            struct sigaction ignore { };
            ignore.sa_handler = SIG_IGN;
            if (::getrlimit(RLIMIT_FSIZE, &limit_) != 0 || ::sigaction(SIGXFSZ, &ignore, &previous_) != 0)
                return false;
            saved_ = true;
        }
        rlimit lowered = limit_;
        lowered.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }

    // Puts the saved limit back; SIGXFSZ stays ignored until restore().
    bool lift() const { return !saved_ || ::setrlimit(RLIMIT_FSIZE, &limit_) == 0; }

    // Puts back the limit and the signal's handling.
    bool restore()
    {
        if (!saved_)
            return true;
        const bool ok = lift() && ::sigaction(SIGXFSZ, &previous_, nullptr) == 0;
        saved_ = false;
        return ok;
    }

private:
    bool saved_ = false;
    rlimit limit_{};
    struct sigaction previous_ { };
};

}  // namespace testsupport
