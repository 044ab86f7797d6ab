#pragma once
// The file a run writes before it puts it in place of its target: made
// exclusively in the target's folder and unnamed there (O_TMPFILE) until it
// is linked in complete, so that nothing is left behind even after SIGKILL;
// where the filesystem cannot make unnamed files, a named one (.NAME.XXXXXX)
// that the cleanup handlers remove when a signal ends the program. Plain C++,
// no Qt; one thread at a time.

#include "filemode/PosixIo.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace filemode {

// Installs the handlers that remove a named temporary file when a signal that
// ends the program arrives, for every such signal left at its default action
// (an ignored one stays ignored, another handler stays). A program calls it
// once before its first file run; calling it again changes nothing.
void installTemporaryCleanup();

// Blocks, in the calling thread, the signals the cleanup handlers catch from
// outside, so that they reach the thread that makes and commits temporary
// files. For the worker threads of a file run.
void keepCleanupSignalsOffThisThread();

// The permission bits a new file gets: 0666 less the process's umask.
mode_t newFileMode();

class TempFile {
public:
    enum class Kind { Unnamed, Named };

    TempFile() = default;
    // Removes a named file unless commit succeeded; an unnamed one just goes.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes the file in `folder` (a descriptor of it, which is duplicated)
    // for the entry `target`, readable and writable by its owner only until
    // the commit; Unnamed falls back to Named where the filesystem refuses.
    // 0, or the error number.
    int create(int folder, const std::string& target, Kind kind = Kind::Unnamed);
    // The same for a path: the folder it names.
    int create(const std::string& path, Kind kind = Kind::Unnamed);

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }

    // Gives the file `mode` and links it in as `target`, which must not exist
    // (EEXIST when something appeared there meanwhile). 0, or the error number.
    int commitNew(mode_t mode);
    // Gives the file the owner, group and permission bits of `replaced` (not
    // setuid or setgid) and puts it in place of `target`, which must still be
    // that file (EEXIST otherwise). 0, or the error number.
    int commitReplacing(const struct stat& replaced);

private:
    int createNamed();
    int linkUnnamed(const std::string& as);
    int placeNamed(bool replace);
    void disarm();

    UniqueFd fd_;
    UniqueFd folder_;
    std::string target_;  // in folder_
    std::string name_;    // of a named file in folder_, while it exists
};

}  // namespace filemode
