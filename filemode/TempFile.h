#pragma once
// The temporary file a file run writes before it puts it in place of its
// target: made exclusively beside the target, removed unless committed, and
// removed by the cleanup handlers when a signal ends the program meanwhile.
// Plain C++, no Qt; one thread at a time.

#include "PosixIo.h"

#include <sys/types.h>

#include <string>

namespace filemode {

// Installs the handlers that remove a temporary file when a signal that ends
// the program arrives, for every such signal left at its default action (an
// ignored one stays ignored, another handler stays). A program calls it once
// before its first file run; calling it again changes nothing.
void installTemporaryCleanup();

// Blocks, in the calling thread, the signals the cleanup handlers catch
// asynchronously, so that they reach the thread that makes and commits
// temporary files. For the worker threads of a file run.
void keepCleanupSignalsOffThisThread();

class TempFile {
public:
    TempFile() = default;
    // Removes the file unless commit() succeeded.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes the file beside `target` (through links, to the file they name)
    // with `mode` for a new file or the replaced file's own. 0, or the error
    // number.
    int create(const std::string& target);
    int fd() const { return fd_.get(); }
    // Closes the file and puts it in place of the target; 0, or the error number.
    int commit();

private:
    void forget();

    UniqueFd fd_;
    UniqueFd dir_;
    std::string name_;    // in dir_
    std::string target_;  // in dir_
    bool committed_ = false;
};

}  // namespace filemode
