#pragma once
// The checks a file run makes of its output before any work: a container its
// name gives, and not the input itself. Plain C++, no Qt.

#include "SoundFile.h"

#include <string>

namespace filemode {

// True when `a` and `b` name the same existing file, through links too.
bool sameFile(const std::string& a, const std::string& b);

// The container `output` is written in. Throws RunError("cannot write OUT:
// reason") when its name gives none or it is the input file.
Container checkTarget(const std::string& input, const std::string& output);

}  // namespace filemode
