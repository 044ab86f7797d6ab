#pragma once
// Sound files of the file runs, through libsndfile: reading any format it
// knows (from a path or, for "-", standard input) and writing WAV or FLAC to a
// temporary file beside the target that replaces it only once complete (or,
// for "-", WAV to standard output). Errors are RunErrors whose text names the
// file and the reason. Plain C++, no Qt; one thread.

#include <cstdint>
#include <cstdio>
#include <memory>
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

// Rate, channels, length in frames and libsndfile format (major | subtype).
struct SoundFormat {
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    int format = 0;
};

// Name of `path` in messages: the path, or "standard input"/"standard output" for "-".
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

class SoundReader {
public:
    // Opens `path` ("-": everything on console.inFd, read at once). Throws
    // RunError("cannot read NAME: reason") for a missing or unreadable file
    // or one that is not sound.
    SoundReader(const std::string& path, const Console& console);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    const SoundFormat& format() const { return format_; }
    const std::string& name() const { return name_; }

    // Reads up to `frames` interleaved frames as 16-bit samples, rounding
    // wider samples to the nearest 16-bit value (no dither). Returns the
    // frames read; 0 at the end.
    std::size_t read16(std::int16_t* out, std::size_t frames);
    // Reads up to `frames` interleaved frames, full scale +-1.0.
    std::size_t readFloat(float* out, std::size_t frames);

private:
    void fail(const std::string& reason) const;

    struct Source;
    std::unique_ptr<Source> source_;
    std::string name_;
    SoundFormat format_;
    bool floatData_ = false;
    bool shortData_ = false;  // 16 bits or fewer: read as they are
    void* file_ = nullptr;    // SNDFILE
    std::unique_ptr<std::int32_t[]> wide_;
    std::size_t wideFrames_ = 0;
};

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

// True when `a` and `b` name the same existing file, through links too.
bool sameFile(const std::string& a, const std::string& b);

class SoundWriter {
public:
    // Creates a temporary file beside `path` (for "-": an image in memory).
    // Throws RunError("cannot write NAME: reason").
    SoundWriter(
        const std::string& path, Container container, int subtype, int rate, int channels, const Console& console);
    // Removes the temporary file unless commit() succeeded.
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Writes `frames` interleaved 16-bit frames; an 8-bit target gets them
    // rounded to the nearest 8-bit value, a floating-point one scaled to
    // full scale 1.0 (32768).
    void write16(const std::int16_t* samples, std::size_t frames);
    // Finishes the file and puts it in place of `path` (or on standard output).
    void commit();

    const std::string& name() const { return name_; }

private:
    void fail(const std::string& reason);
    void closeFile();

    struct Sink;
    std::unique_ptr<Sink> sink_;
    std::string path_;
    std::string name_;
    std::string tempPath_;
    int outFd_ = -1;
    int channels_ = 0;
    bool eightBit_ = false;
    bool floatData_ = false;
    bool committed_ = false;
    void* file_ = nullptr;  // SNDFILE
    std::unique_ptr<std::int16_t[]> rounded_;
    std::size_t roundedSamples_ = 0;
    std::unique_ptr<float[]> floats_;
    std::size_t floatsSamples_ = 0;
};

}  // namespace filemode
