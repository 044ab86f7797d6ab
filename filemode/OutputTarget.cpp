#include "OutputTarget.h"

#include <sys/stat.h>

namespace filemode {

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa { };
    struct stat sb { };
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Container checkTarget(const std::string& input, const std::string& output)
{
    const std::optional<Container> container = containerFor(output);
    if (!container)
        throw RunError("cannot write " + output + ": unknown format (name it .wav or .flac)");
    if (input != "-" && output != "-" && sameFile(input, output))
        throw RunError("cannot write " + output + ": it is the input file");
    return *container;
}

}  // namespace filemode
