#include "SoundWriter.h"

#include "PosixIo.h"
#include "TempFile.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace filemode {

namespace {

SNDFILE* sf(void* file)
{
    return static_cast<SNDFILE*>(file);
}

bool isFloatSubtype(int subtype)
{
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

}  // namespace

// Where libsndfile's bytes go: the temporary file, or for standard output an
// image in memory sent at commit.
struct SoundWriter::Sink {
    TempFile temp;
    std::vector<char> image;
    sf_count_t position = 0;  // in the image
    int fd = -1;              // the temporary file's, or -1 for the image
    int error = 0;            // errno of the first failed call

    static Sink& of(void* user) { return *static_cast<Sink*>(user); }
    static sf_count_t length(void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return static_cast<sf_count_t>(s.image.size());
        struct stat st { };
        return ::fstat(s.fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0) {
            sf_count_t base = 0;
            if (whence == SEEK_CUR)
                base = s.position;
            else if (whence == SEEK_END)
                base = static_cast<sf_count_t>(s.image.size());
            if (base + offset < 0)
                return -1;
            s.position = base + offset;
            return s.position;
        }
        const off_t at = ::lseek(s.fd, offset, whence);
        if (at < 0 && s.error == 0)
            s.error = errno;
        return at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0) {
            const sf_count_t size = static_cast<sf_count_t>(s.image.size());
            const sf_count_t n = std::clamp<sf_count_t>(size - s.position, 0, count);
            if (n > 0)
                std::memcpy(ptr, s.image.data() + s.position, static_cast<std::size_t>(n));
            s.position += n;
            return n;
        }
        const ssize_t n = readSome(s.fd, ptr, static_cast<std::size_t>(count));
        return n < 0 ? 0 : n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0) {
            const std::size_t end = static_cast<std::size_t>(s.position + count);
            if (end > s.image.size())
                s.image.resize(end);
            std::memcpy(s.image.data() + s.position, ptr, static_cast<std::size_t>(count));
            s.position += count;
            return count;
        }
        if (s.error != 0)
            return 0;
        const int error = writeAll(s.fd, ptr, static_cast<std::size_t>(count));
        if (error != 0) {
            s.error = error;
            return 0;
        }
        return count;
    }
    static sf_count_t tell(void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return s.position;
        return ::lseek(s.fd, 0, SEEK_CUR);
    }
};

SoundWriter::SoundWriter(
    const std::string& path, Container container, int subtype, int rate, int channels, const Console& console)
    : sink_(std::make_unique<Sink>()), name_(outputName(path)), channels_(channels),
      eightBit_(subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8), floatData_(isFloatSubtype(subtype))
{
    if (path == "-") {
        outFd_ = console.outFd;
    } else {
        if (const int error = sink_->temp.create(path); error != 0)
            fail(errnoText(error));
        sink_->fd = sink_->temp.fd();
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | subtype;
    if (!sf_format_check(&info))
        fail("the format cannot hold " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    SF_VIRTUAL_IO io{Sink::length, Sink::seek, Sink::read, Sink::write, Sink::tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, sink_.get());
    if (file_ == nullptr)
        fail(sink_->error != 0 ? errnoText(sink_->error) : std::string(sf_strerror(nullptr)));
}

SoundWriter::~SoundWriter()
{
    closeFile();
}

void SoundWriter::closeFile()
{
    if (file_ != nullptr) {
        sf_close(sf(file_));
        file_ = nullptr;
    }
}

void SoundWriter::fail(const std::string& reason)
{
    throw RunError("cannot write " + name_ + ": " + reason);
}

void SoundWriter::write16(const std::int16_t* samples, std::size_t frames)
{
    const std::int16_t* data = samples;
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    if (floatData_) {
        // libsndfile would store 16-bit values unscaled; full scale is 1.0.
        if (floatsSamples_ < count) {
            floats_ = std::make_unique<float[]>(count);
            floatsSamples_ = count;
        }
        for (std::size_t i = 0; i < count; ++i)
            floats_[i] = static_cast<float>(samples[i]) / 32768.0f;
        const sf_count_t put = sf_writef_float(sf(file_), floats_.get(), static_cast<sf_count_t>(frames));
        if (put != static_cast<sf_count_t>(frames) || sink_->error != 0)
            fail(sink_->error != 0 ? errnoText(sink_->error) : std::string(sf_strerror(sf(file_))));
        return;
    }
    if (eightBit_) {
        // libsndfile would truncate to 8 bits; round instead.
        if (roundedSamples_ < count) {
            rounded_ = std::make_unique<std::int16_t[]>(count);
            roundedSamples_ = count;
        }
        for (std::size_t i = 0; i < count; ++i)
            rounded_[i] = static_cast<std::int16_t>(std::min((samples[i] + 128) >> 8, 127) * 256);
        data = rounded_.get();
    }
    const sf_count_t put = sf_writef_short(sf(file_), data, static_cast<sf_count_t>(frames));
    if (put != static_cast<sf_count_t>(frames) || sink_->error != 0)
        fail(sink_->error != 0 ? errnoText(sink_->error) : std::string(sf_strerror(sf(file_))));
}

void SoundWriter::commit()
{
    // The header's sizes are written at close.
    const int closed = sf_close(sf(file_));
    file_ = nullptr;
    if (sink_->error != 0)
        fail(errnoText(sink_->error));
    if (closed != 0)
        fail(sf_error_number(closed));
    if (sink_->fd < 0) {
        if (const int error = writeAll(outFd_, sink_->image.data(), sink_->image.size()); error != 0)
            fail(errnoText(error));
        return;
    }
    sink_->fd = -1;
    if (const int error = sink_->temp.commit(); error != 0)
        fail(errnoText(error));
}

}  // namespace filemode
