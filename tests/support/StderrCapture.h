#pragma once
// Catches what the code under test writes to standard error (the logged
// causes of failures) in a temporary file, and puts standard error back when
// it goes, also when a test ends early. Main thread only.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(STDERR_FILENO);
        ok_ = file_ != nullptr && saved_ >= 0 && ::dup2(::fileno(file_), STDERR_FILENO) >= 0;
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_ != nullptr)
            std::fclose(file_);
    }

    // Whether standard error really goes to the capture.
    bool ok() const { return ok_; }

    // Everything written since the capture began.
    std::string text() const
    {
        std::fflush(stderr);
        std::string out;
        if (file_ == nullptr)
            return out;
        char block[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), block, sizeof block, at);
            if (n <= 0)
                break;
            out.append(block, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    bool ok_ = false;
};

}  // namespace testsupport
