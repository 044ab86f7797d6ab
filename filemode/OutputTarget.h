#pragma once
// Where a file run's output goes, found and checked before any work: a
// container its name gives, not the input itself, not a folder, a file its
// user may write, a link followed only where the kernel would follow it in a
// shared sticky folder. A FIFO or a character device is written in place,
// like standard output. Plain C++, no Qt.

#include "filemode/PosixIo.h"
#include "filemode/SoundFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace filemode {

struct OutputTarget {
    enum class Kind {
        Stream,   // standard output, a FIFO or a character device: written as it comes
        NewFile,  // no file yet: one is made under `name` in `folder`
        Replace,  // the regular file `name` in `folder`, replaced once the output is complete
    };
    Kind kind = Kind::Stream;
    Container container = Container::Wav;
    std::string shownName;     // the path as given, or "standard output"
    std::string streamPath;    // Stream: the path to open; empty for standard output
    UniqueFd folder;           // NewFile, Replace: the folder, held from the check on
    std::string name;          // NewFile, Replace: the entry in `folder`
    struct stat replaced { };  // Replace: the file as it was checked
};

// True when `a` and `b` name the same existing file, through links too.
bool sameFile(const std::string& a, const std::string& b);

// The kernel's rule for links in sticky folders that everyone may write (its
// protected_symlinks): such a link is followed only by its owner or when the
// folder's owner owns it. `link` and `folder` as lstat and stat give them.
bool mayFollowLink(const struct stat& link, const struct stat& folder, uid_t follower);

// Finds `output` (a path, or "-" for standard output) for writing
// `container`, following links as the rule above allows. Throws
// RunError("cannot write OUTPUT: reason") where it cannot be written.
OutputTarget findTarget(const std::string& output, Container container);

// findTarget for a run that reads `input`, with the container `output`'s
// name gives; also refuses the input itself as the output.
OutputTarget checkTarget(const std::string& input, const std::string& output);

}  // namespace filemode
