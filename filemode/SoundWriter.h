#pragma once
// A sound file written through libsndfile, WAV or FLAC, to the target a run
// checked: a file is written unnamed beside its target and takes the
// target's place only once complete; standard output, a FIFO or a character
// device get the sound as it comes. Errors are RunErrors naming the output
// and the reason. Plain C++, no Qt; one thread at a time.

#include "filemode/OutputTarget.h"
#include "filemode/SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace filemode {

class SoundWriter {
public:
    // Starts writing `subtype` samples at `rate` into `target`. Throws
    // RunError("cannot write NAME: reason").
    SoundWriter(OutputTarget target, int subtype, int rate, int channels, const Console& console);
    // The same for `path` ("-": standard output), found with findTarget.
    SoundWriter(
        const std::string& path, Container container, int subtype, int rate, int channels, const Console& console);
    // Drops what commit() did not put in place.
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Writes `frames` interleaved 16-bit frames; an 8-bit target gets them
    // rounded to the nearest 8-bit value, a floating-point one scaled to
    // full scale 1.0 (32768).
    void write16(const std::int16_t* samples, std::size_t frames);
    // Finishes the sound and puts the file in place of its target.
    void commit();

    const std::string& name() const { return target_.shownName; }
    int channels() const { return channels_; }

private:
    [[noreturn]] void fail(const std::string& reason);
    [[noreturn]] void failErrno(int error);
    void openStream(const Console& console, int format);
    void copyImage();

    struct Sink;
    OutputTarget target_;
    std::unique_ptr<Sink> sink_;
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
