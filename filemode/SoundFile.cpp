#include "SoundFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace filemode {

static_assert(kPcm16 == SF_FORMAT_PCM_16 && kPcmU8 == SF_FORMAT_PCM_U8);

namespace {

SNDFILE* sf(void* file)
{
    return static_cast<SNDFILE*>(file);
}

std::string errnoText(int error)
{
    return std::strerror(error);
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

// A whole file in memory, read or written through libsndfile's virtual I/O.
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
    static sf_count_t write(const void* ptr, sf_count_t count, void* user)
    {
        Image& image = of(user);
        const std::size_t end = static_cast<std::size_t>(image.position + count);
        if (end > image.bytes.size())
            image.bytes.resize(end);
        std::memcpy(image.bytes.data() + image.position, ptr, static_cast<std::size_t>(count));
        image.position += count;
        return count;
    }
    static sf_count_t tell(void* user) { return of(user).position; }
};

SF_VIRTUAL_IO imageIo()
{
    return SF_VIRTUAL_IO{Image::length, Image::seek, Image::read, Image::write, Image::tell};
}

// Reads the whole of `fd`; the error number on failure.
int readAll(int fd, std::vector<char>& bytes)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// Writes all of `size` bytes to `fd`; the error number on failure.
int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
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

// The temporary file of the writer that is open, removed when a signal ends
// the program, so that an interrupted run leaves nothing behind.
char signalTemp[PATH_MAX + 1];
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempAndDie(int signal)
{
    if (signalTemp[0] != '\0')
        ::unlink(signalTemp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

Console Console::standard()
{
    Console console;
    console.terminal = ::isatty(2) == 1;
    return console;
}

std::string inputName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

std::string outputName(const std::string& path)
{
    return path == "-" ? "standard output" : path;
}

// ---------------------------------------------------------------- reading

struct SoundReader::Source {
    Image image;
    SF_VIRTUAL_IO io = imageIo();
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
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail(errnoText(errno));
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fail(errnoText(EISDIR));
        }
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            ::close(fd);
            fail("empty file");
        }
        file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (file == nullptr)
            ::close(fd);  // not taken over when the open fails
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
        if (wideFrames_ < frames) {
            wide_ = std::make_unique<std::int32_t[]>(frames * channels);
            wideFrames_ = frames;
        }
        // The float buffer shares the storage of the integer one.
        float* buffer = reinterpret_cast<float*>(wide_.get());
        const std::size_t got = readFloat(buffer, frames);
        for (std::size_t i = 0; i < got * channels; ++i)
            out[i] = roundFloat(buffer[i]);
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

// ---------------------------------------------------------------- writing

std::optional<Container> containerFor(const std::string& path)
{
    if (path == "-")
        return Container::Wav;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "wav")
        return Container::Wav;
    if (ext == "flac")
        return Container::Flac;
    return std::nullopt;
}

int outputSubtype(Container container, int inputFormat)
{
    const int major = container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC;
    int subtype = subtypeOf(inputFormat);
    // Each container has one 8-bit form.
    if (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8)
        subtype = container == Container::Wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 1;
    probe.format = major | subtype;
    return sf_format_check(&probe) ? subtype : SF_FORMAT_PCM_16;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa { };
    struct stat sb { };
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct SoundWriter::Sink {
    Image image;    // standard output: the whole file, sent at commit
    int fd = -1;    // a temporary file otherwise
    int error = 0;  // errno of the first failed call
    SF_VIRTUAL_IO io{};

    static Sink& of(void* user) { return *static_cast<Sink*>(user); }
    static sf_count_t length(void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return Image::length(&s.image);
        struct stat st { };
        return ::fstat(s.fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return Image::seek(offset, whence, &s.image);
        const off_t at = ::lseek(s.fd, offset, whence);
        if (at < 0 && s.error == 0)
            s.error = errno;
        return at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return Image::read(ptr, count, &s.image);
        const ssize_t n = ::read(s.fd, ptr, static_cast<std::size_t>(count));
        return n < 0 ? 0 : n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.fd < 0)
            return Image::write(ptr, count, &s.image);
        if (s.error != 0)
            return 0;
        const int error = writeAll(s.fd, static_cast<const char*>(ptr), static_cast<std::size_t>(count));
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
            return Image::tell(&s.image);
        return ::lseek(s.fd, 0, SEEK_CUR);
    }
};

SoundWriter::SoundWriter(
    const std::string& path, Container container, int subtype, int rate, int channels, const Console& console)
    : sink_(std::make_unique<Sink>()), path_(path), name_(outputName(path)), channels_(channels),
      eightBit_(subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8), floatData_(isFloatSubtype(subtype))
{
    sink_->io = SF_VIRTUAL_IO{Sink::length, Sink::seek, Sink::read, Sink::write, Sink::tell};
    if (path == "-") {
        sink_->fd = -1;
        outFd_ = console.outFd;
    } else {
        // Through a link to the file it names, which keeps the link.
        std::string target = path;
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        path_ = target;
        const std::size_t slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern = dir + "/." + base + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            fail(errnoText(errno));
        sink_->fd = fd;
        tempPath_ = pattern;
        // A new file gets the usual permissions, a replaced one keeps its own.
        struct stat st { };
        mode_t mode;
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        if (tempPath_.size() < sizeof signalTemp) {
            std::memcpy(signalTemp, tempPath_.c_str(), tempPath_.size() + 1);
            for (int s : kEndSignals) {
                struct sigaction action { };
                action.sa_handler = removeTempAndDie;
                sigemptyset(&action.sa_mask);
                ::sigaction(s, &action, nullptr);
            }
        }
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | subtype;
    if (!sf_format_check(&info))
        fail("the format cannot hold " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    file_ = sf_open_virtual(&sink_->io, SFM_WRITE, &info, sink_.get());
    if (file_ == nullptr)
        fail(sink_->error != 0 ? errnoText(sink_->error) : std::string(sf_strerror(nullptr)));
}

SoundWriter::~SoundWriter()
{
    closeFile();
    if (sink_->fd >= 0)
        ::close(sink_->fd);
    if (!tempPath_.empty() && !committed_)
        ::unlink(tempPath_.c_str());
    if (!tempPath_.empty()) {
        signalTemp[0] = '\0';
        for (int s : kEndSignals)
            std::signal(s, SIG_DFL);
    }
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
        const std::vector<char>& bytes = sink_->image.bytes;
        if (const int error = writeAll(outFd_, bytes.data(), bytes.size()); error != 0)
            fail(errnoText(error));
        committed_ = true;
        return;
    }
    const int fd = sink_->fd;
    sink_->fd = -1;
    if (::close(fd) != 0)
        fail(errnoText(errno));
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
        fail(errnoText(errno));
    committed_ = true;
}

}  // namespace filemode
