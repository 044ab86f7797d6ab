#pragma once
// A sound file read through libsndfile: any format it knows, from a path or,
// for "-", standard input. A pipe (standard input, a FIFO) is read as it
// comes where libsndfile can read the format so (WAV, AIFF, AU, Ogg), else
// whole into memory first. Errors are RunErrors naming the file and the
// reason. Plain C++, no Qt; one thread at a time.

#include "filemode/SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace filemode {

class InputPump;

class SoundReader {
public:
    // Opens `path` ("-": console.inFd). Throws RunError("cannot read NAME:
    // reason") for a missing or unreadable file or one that is not sound.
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

    // The same, by the sample type.
    std::size_t read(std::int16_t* out, std::size_t frames) { return read16(out, frames); }
    std::size_t read(float* out, std::size_t frames) { return readFloat(out, frames); }

    // Once reading has come to the end: the frames there were and the frames
    // the header promised, when the file ended before its header said.
    struct Shortfall {
        std::int64_t read;
        std::int64_t promised;
    };
    std::optional<Shortfall> shortfall() const;

private:
    [[noreturn]] void fail(const std::string& reason) const;
    std::size_t counted(std::int64_t got);

    std::unique_ptr<InputPump> pump_;
    std::string name_;
    SoundFormat format_;
    std::int64_t promised_ = 0;  // frames the header gives; 0 when it gives none
    std::int64_t framesRead_ = 0;
    bool ended_ = false;
    bool floatData_ = false;
    bool shortData_ = false;  // 16 bits or fewer: read as they are
    void* file_ = nullptr;    // SNDFILE
    std::unique_ptr<std::int32_t[]> wide_;
    std::size_t wideFrames_ = 0;
    std::unique_ptr<float[]> floats_;
    std::size_t floatFrames_ = 0;
};

}  // namespace filemode
