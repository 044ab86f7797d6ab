#pragma once
// A sound file written through libsndfile: WAV or FLAC into a temporary file
// beside the target that takes the target's place only once complete (or,
// for "-", WAV to standard output). Errors are RunErrors naming the file and
// the reason. Plain C++, no Qt; one thread at a time.

#include "SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace filemode {

class SoundWriter {
public:
    // Makes the temporary file beside `path` (for "-": an image in memory).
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
    int channels() const { return channels_; }

private:
    [[noreturn]] void fail(const std::string& reason);
    void closeFile();

    struct Sink;
    std::unique_ptr<Sink> sink_;
    std::string name_;
    int outFd_ = -1;
    int channels_ = 0;
    bool eightBit_ = false;
    bool floatData_ = false;
    void* file_ = nullptr;  // SNDFILE
    std::unique_ptr<std::int16_t[]> rounded_;
    std::size_t roundedSamples_ = 0;
    std::unique_ptr<float[]> floats_;
    std::size_t floatsSamples_ = 0;
};

}  // namespace filemode
