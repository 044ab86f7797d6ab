#include "SoundReader.h"

#include "PosixIo.h"

#include <sndfile.h>

#include <fcntl.h>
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

int subtypeOf(int format)
{
    return format & SF_FORMAT_SUBMASK;
}

// Samples that libsndfile hands out as floating point.
bool isFloatSubtype(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

std::int16_t clamp16(long long v)
{
    return static_cast<std::int16_t>(std::clamp<long long>(v, -32768, 32767));
}

// Full scale is 32768 both ways, so that 16-bit sound written as floating
// point reads back unchanged.
std::int16_t roundFloat(float x)
{
    if (!(x == x))
        return 0;  // not a number
    const double scaled = static_cast<double>(x) * 32768.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return clamp16(static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5));
}

// libsndfile's 32-bit integers carry the sample in their top bits.
std::int16_t roundWide(std::int32_t v)
{
    return clamp16((static_cast<long long>(v) + 0x8000) >> 16);
}

// A whole input in memory, read through libsndfile's virtual I/O.
struct Image {
    std::vector<char> bytes;
    sf_count_t position = 0;

    static Image& of(void* user) { return *static_cast<Image*>(user); }
    static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        Image& image = of(user);
        sf_count_t base = 0;
        if (whence == SEEK_CUR)
            base = image.position;
        else if (whence == SEEK_END)
            base = static_cast<sf_count_t>(image.bytes.size());
        if (base + offset < 0)
            return -1;
        image.position = base + offset;
        return image.position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        Image& image = of(user);
        const sf_count_t size = static_cast<sf_count_t>(image.bytes.size());
        const sf_count_t n = std::clamp<sf_count_t>(size - image.position, 0, count);
        if (n > 0)
            std::memcpy(ptr, image.bytes.data() + image.position, static_cast<std::size_t>(n));
        image.position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return of(user).position; }
};

// Reads the whole of `fd`; the error number on failure.
int readAll(int fd, std::vector<char>& bytes)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = readSome(fd, chunk, sizeof chunk);
        if (n == 0)
            return 0;
        if (n < 0)
            return errno;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

std::string openFailure()
{
    switch (sf_error(nullptr)) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not a sound file";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "unsupported sound format";
    default: {
        // libsndfile's own words say what is wrong with a damaged file.
        std::string text = sf_strerror(nullptr);
        while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        return text.empty() ? "damaged sound file" : text;
    }
    }
}

}  // namespace

struct SoundReader::Source {
    Image image;
    SF_VIRTUAL_IO io{Image::length, Image::seek, Image::read, Image::write, Image::tell};
};

SoundReader::SoundReader(const std::string& path, const Console& console) : name_(inputName(path))
{
    SF_INFO info{};
    SNDFILE* file = nullptr;
    if (path == "-") {
        source_ = std::make_unique<Source>();
        if (const int error = readAll(console.inFd, source_->image.bytes); error != 0)
            fail(errnoText(error));
        if (source_->image.bytes.empty())
            fail("no data");
        file = sf_open_virtual(&source_->io, SFM_READ, &info, &source_->image);
    } else {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            fail(errnoText(errno));
        struct stat st { };
        if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
            fail(errnoText(EISDIR));
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            fail("empty file");
        file = sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE);
        if (file != nullptr)
            fd.release();  // libsndfile closes it now
    }
    if (file == nullptr)
        fail(openFailure());
    file_ = file;
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        file_ = nullptr;
        fail("damaged sound file");
    }
    format_.rate = info.samplerate;
    format_.channels = info.channels;
    format_.frames = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    format_.format = info.format;
    floatData_ = isFloatSubtype(subtypeOf(info.format));
    const int subtype = subtypeOf(info.format);
    shortData_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

SoundReader::~SoundReader()
{
    if (file_ != nullptr)
        sf_close(sf(file_));
}

void SoundReader::fail(const std::string& reason) const
{
    throw RunError("cannot read " + name_ + ": " + reason);
}

std::size_t SoundReader::read16(std::int16_t* out, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    if (floatData_) {
        if (floatFrames_ < frames) {
            floats_ = std::make_unique<float[]>(frames * channels);
            floatFrames_ = frames;
        }
        const std::size_t got = readFloat(floats_.get(), frames);
        for (std::size_t i = 0; i < got * channels; ++i)
            out[i] = roundFloat(floats_[i]);
        return got;
    }
    if (shortData_) {
        // Nothing to round: read straight into the caller's buffer.
        const sf_count_t got = sf_readf_short(sf(file_), out, static_cast<sf_count_t>(frames));
        if (got < 0 || sf_error(sf(file_)) != SF_ERR_NO_ERROR)
            fail(sf_strerror(sf(file_)));
        return static_cast<std::size_t>(got);
    }
    if (wideFrames_ < frames) {
        wide_ = std::make_unique<std::int32_t[]>(frames * channels);
        wideFrames_ = frames;
    }
    const sf_count_t got = sf_readf_int(sf(file_), wide_.get(), static_cast<sf_count_t>(frames));
    if (got < 0 || sf_error(sf(file_)) != SF_ERR_NO_ERROR)
        fail(sf_strerror(sf(file_)));
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) * channels; ++i)
        out[i] = roundWide(wide_[i]);
    return static_cast<std::size_t>(got);
}

std::size_t SoundReader::readFloat(float* out, std::size_t frames)
{
    const sf_count_t got = sf_readf_float(sf(file_), out, static_cast<sf_count_t>(frames));
    if (got < 0 || sf_error(sf(file_)) != SF_ERR_NO_ERROR)
        fail(sf_strerror(sf(file_)));
    return static_cast<std::size_t>(got);
}

}  // namespace filemode
