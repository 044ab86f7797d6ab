#include "filemode/SoundReader.h"

#include "filemode/InputPump.h"
#include "filemode/PosixIo.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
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

// A header's promise of length is no promise when it is this far beyond any
// recording (Ogg and W64 headers give such values when the length is unknown).
constexpr std::int64_t kNoPromise = std::int64_t{1} << 40;

// Bytes a frame of `format` takes in a WAV file; 0 where frames differ.
std::int64_t wavFrameBytes(int format, int channels)
{
    switch (subtypeOf(format)) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return channels;
    case SF_FORMAT_PCM_16:
        return 2 * channels;
    case SF_FORMAT_PCM_24:
        return 3 * channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * channels;
    case SF_FORMAT_DOUBLE:
        return 8 * channels;
    default:
        return 0;
    }
}

// The frames a header promises: none when it says the length was unknown as
// it was written (a WAV's data size 0xFFFFFFFF, or sox's 0x7FFFF000).
std::int64_t promisedFrames(std::int64_t frames, int format, int channels)
{
    if (frames <= 0 || frames >= kNoPromise)
        return 0;
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        const std::int64_t bytes = wavFrameBytes(format, channels);
        if (bytes > 0 && (frames == 0xFFFFFFFFLL / bytes || frames == 0x7FFFF000LL / bytes))
            return 0;
    }
    return frames;
}

// Containers whose header gives the length of the sound. libsndfile cuts it
// to a regular file's size; it says what the header promised when it is told
// the file has no end.
bool headerGivesLength(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
        return true;
    default:
        return false;
    }
}

// A regular file seen as one without end, to read its header's promise.
struct EndlessView {
    int fd;
    sf_count_t position = 0;

    static EndlessView& of(void* user) { return *static_cast<EndlessView*>(user); }
    static sf_count_t length(void*) { return SF_COUNT_MAX; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        EndlessView& v = of(user);
        sf_count_t from = whence == SEEK_CUR ? v.position : 0;
        if (whence == SEEK_END) {
            struct stat st { };
            from = ::fstat(v.fd, &st) == 0 ? st.st_size : 0;
        }
        v.position = std::max<sf_count_t>(0, from + offset);
        return v.position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        EndlessView& v = of(user);
        const ssize_t n = ::pread(v.fd, ptr, static_cast<std::size_t>(count), v.position);
        if (n <= 0)
            return 0;
        v.position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return of(user).position; }
};

std::int64_t promisedByHeader(int fd)
{
    EndlessView view{fd};
    SF_VIRTUAL_IO io{EndlessView::length, EndlessView::seek, EndlessView::read, EndlessView::write, EndlessView::tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &view);
    if (file == nullptr)
        return 0;
    sf_close(file);
    return promisedFrames(info.frames, info.format, info.channels);
}

constexpr std::size_t kMagicBytes = 4;

// Containers libsndfile reads from a pipe as they come. Anything else is
// read whole into memory first: libsndfile 1.2.0 reads past a buffer when it
// takes data that merely looks like MPEG from a pipe.
bool streamsAsItComes(const std::vector<char>& head)
{
    if (head.size() < kMagicBytes)
        return false;
    const std::string_view magic(head.data(), kMagicBytes);
    for (const std::string_view known : {"RIFF", "RIFX", "RF64", "FORM", ".snd", "dns.", "OggS"})
        if (magic == known)
            return true;
    return false;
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

SoundReader::SoundReader(const std::string& path, const Console& console) : name_(inputName(path))
{
    UniqueFd opened;
    int fd = console.inFd;
    if (path != "-") {
        opened.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!opened)
            fail(errnoText(errno));
        fd = opened.get();
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        fail(errnoText(errno));
    if (S_ISDIR(st.st_mode))
        fail(errnoText(EISDIR));
    const bool regular = S_ISREG(st.st_mode) && (path != "-" || ::lseek(fd, 0, SEEK_CUR) == 0);
    if (regular && st.st_size == 0)
        fail(path == "-" ? "no data" : "empty file");

    SF_INFO info{};
    SNDFILE* file = nullptr;
    UniqueFd whole;  // the input in memory, where it cannot be read as it comes
    bool fromFile = regular;
    if (!regular) {
        std::vector<char> head;
        if (const int error = InputPump::readHead(fd, head, kMagicBytes); error != 0)
            fail(errnoText(error));
        const bool streams = streamsAsItComes(head);
        pump_ = std::make_unique<InputPump>(fd, std::move(head));
        if (pump_->startError() != 0)
            fail(errnoText(pump_->startError()));
        if (streams)
            file = sf_open_fd(pump_->readEnd(), SFM_READ, &info, SF_TRUE);
        if (file != nullptr) {
            pump_->handOver();
            pump_->keepNoLonger();
            promised_ = promisedFrames(info.frames, info.format, info.channels);
        } else {
            if (const int error = pump_->takeAll(whole); error != 0)
                fail(errnoText(error));
            pump_.reset();
            struct stat held { };
            if (::fstat(whole.get(), &held) == 0 && held.st_size == 0)
                fail("no data");
            fd = whole.get();
            fromFile = true;
        }
    }
    if (fromFile) {
        // libsndfile takes a descriptor of its own, so that the caller's stays.
        UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!own)
            fail(errnoText(errno));
        file = sf_open_fd(own.get(), SFM_READ, &info, SF_TRUE);
        if (file != nullptr) {
            own.release();  // libsndfile closes it now
            if (headerGivesLength(info.format))
                promised_ = promisedByHeader(fd);
        }
    }
    if (file == nullptr)
        fail(openFailure());
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        fail("damaged sound file");
    }
    file_ = file;
    format_.rate = info.samplerate;
    format_.channels = info.channels;
    format_.frames = info.frames >= kNoPromise ? 0 : (fromFile ? info.frames : promised_);
    format_.format = info.format;
    floatData_ = isFloatSubtype(subtypeOf(info.format));
    const int subtype = subtypeOf(info.format);
    shortData_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

SoundReader::~SoundReader()
{
    // Closes the pipe's reading end before its pump stops.
    if (file_ != nullptr)
        sf_close(sf(file_));
}

std::size_t SoundReader::counted(std::int64_t got)
{
    if (got == 0) {
        ended_ = true;
        // A pipe that failed ends like one that is over.
        if (pump_ && pump_->sourceError() != 0)
            fail(errnoText(pump_->sourceError()));
    }
    framesRead_ += got;
    return static_cast<std::size_t>(got);
}

std::optional<SoundReader::Shortfall> SoundReader::shortfall() const
{
    if (!ended_ || promised_ == 0 || framesRead_ >= promised_)
        return std::nullopt;
    return Shortfall{framesRead_, promised_};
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
        return got;  // counted by readFloat
    }
    if (shortData_) {
        // Nothing to round: read straight into the caller's buffer.
        const sf_count_t got = sf_readf_short(sf(file_), out, static_cast<sf_count_t>(frames));
        if (got < 0 || sf_error(sf(file_)) != SF_ERR_NO_ERROR)
            fail(sf_strerror(sf(file_)));
        return counted(got);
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
    return counted(got);
}

std::size_t SoundReader::readFloat(float* out, std::size_t frames)
{
    const sf_count_t got = sf_readf_float(sf(file_), out, static_cast<sf_count_t>(frames));
    if (got < 0 || sf_error(sf(file_)) != SF_ERR_NO_ERROR)
        fail(sf_strerror(sf(file_)));
    return counted(got);
}

}  // namespace filemode
