#pragma once
// What the sound files of the file runs share: the error of a run, the
// console, a file's format, the names of standard input and output in
// messages, and the containers written. The files themselves are
// SoundReader and SoundWriter. Plain C++, no Qt.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace filemode {

// A file run that cannot go on: one line naming the file and the reason.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where "-" reads and writes and where messages and the progress bar go.
// Tests give their own descriptors and stream.
struct Console {
    int inFd = 0;
    int outFd = 1;
    std::FILE* err = stderr;
    bool terminal = false;  // err is a terminal: draw the progress bar

    // The process's own, with `terminal` from isatty on standard error.
    static Console standard();
};

// Rate, channels, length in frames (0 when unknown) and libsndfile format
// (major | subtype).
struct SoundFormat {
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    int format = 0;
};

// Name of `path` in messages: the path, or "standard input"/"standard output" for "-".
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

enum class Container { Wav, Flac };

// libsndfile's subtypes of 16-bit and unsigned 8-bit samples.
inline constexpr int kPcm16 = 0x0002;
inline constexpr int kPcmU8 = 0x0005;

// The container named by `path`'s extension (.wav or .flac, any case); WAV
// for "-"; nothing for any other.
std::optional<Container> containerFor(const std::string& path);

// The subtype to write into `container` for sound read as `inputFormat`: the
// input's own where the container has it (8-bit as the container's 8-bit
// form), else 16-bit.
int outputSubtype(Container container, int inputFormat);

}  // namespace filemode
