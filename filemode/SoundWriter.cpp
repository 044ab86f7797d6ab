#include "filemode/SoundWriter.h"

#include "filemode/PosixIo.h"
#include "filemode/TempFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/mman.h>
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

// WAV encodings whose frames all have one size, so that a WAV of unknown
// length can carry them: nothing of them waits for the end.
bool fixedFrameSize(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

void putLittle32(char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t little32(const char* at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(at[i]);
    return v;
}

// Marks a WAV header's lengths unknown (0xFFFFFFFF, which readers take as
// "up to the end"): the RIFF size and that of the data chunk that starts
// where the header ends. False when `header` is not such a WAV header.
bool markLengthUnknown(std::vector<char>& header)
{
    if (header.size() < 20 || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WAVE", 4) != 0)
        return false;
    std::size_t at = 12;
    while (at + 8 <= header.size()) {
        const std::uint32_t size = little32(header.data() + at + 4);
        if (std::memcmp(header.data() + at, "data", 4) == 0 && at + 8 == header.size()) {
            putLittle32(header.data() + 4, 0xFFFFFFFFu);
            putLittle32(header.data() + at + 4, 0xFFFFFFFFu);
            return true;
        }
        at += 8 + std::size_t{size} + (size & 1);
    }
    return false;
}

}  // namespace

// Where libsndfile's bytes go.
//  - Seekable: a file (the temporary one, a memory file, or standard output
//    when it is a regular file) at `base` on: written where libsndfile asks.
//  - Stream: a pipe, FIFO, character device or appending file, which take the
//    bytes in order only. The header is held back until the first sound
//    follows it (libsndfile writes it again at the first write); a WAV's
//    then goes out with its lengths marked unknown. What libsndfile writes
//    again behind what went out (the header's final lengths, FLAC's
//    STREAMINFO) is dropped, and so is what a WAV's close adds after the
//    sound (a pad byte).
struct SoundWriter::Sink {
    enum class Mode { Seekable, Stream };
    Mode mode = Mode::Seekable;
    int fd = -1;
    off_t base = 0;
    sf_count_t position = 0;
    sf_count_t end = 0;
    int error = 0;  // errno of the first failed call
    TempFile temp;
    UniqueFd owned;     // a stream opened here, or the memory file
    int streamFd = -1;  // Seekable over a memory file: where it goes at commit

    bool opened = false;   // libsndfile's open has returned
    bool holding = true;   // the header has not gone out
    bool wav = false;      // mark the header's lengths unknown
    bool closing = false;  // libsndfile's close runs
    bool abandoned = false;
    std::vector<char> held;
    sf_count_t sent = 0;

    static Sink& of(void* user) { return *static_cast<Sink*>(user); }

    static sf_count_t length(void* user) { return of(user).end; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        Sink& s = of(user);
        const sf_count_t from = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.end : 0;
        if (from + offset < 0)
            return -1;
        s.position = from + offset;
        return s.position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.mode == Mode::Stream)
            return 0;
        const sf_count_t n = ::pread(s.fd, ptr, static_cast<std::size_t>(count), s.base + s.position);
        if (n <= 0)
            return 0;
        s.position += n;
        return n;
    }
    static sf_count_t tell(void* user) { return of(user).position; }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user)
    {
        Sink& s = of(user);
        if (s.error != 0)
            return 0;
        const sf_count_t at = s.position;
        s.position += count;
        s.end = std::max(s.end, s.position);
        if (s.mode == Mode::Seekable) {
            s.error = writeAllAt(s.fd, ptr, static_cast<std::size_t>(count), s.base + at);
            return s.error == 0 ? count : 0;
        }
        s.error = s.stream(static_cast<const char*>(ptr), count, at);
        return s.error == 0 ? count : 0;
    }

    int stream(const char* data, sf_count_t count, sf_count_t at)
    {
        if (abandoned)
            return 0;
        if (holding && (!opened || at < static_cast<sf_count_t>(held.size()))) {
            if (held.size() < static_cast<std::size_t>(at + count))
                held.resize(static_cast<std::size_t>(at + count));
            std::memcpy(held.data() + at, data, static_cast<std::size_t>(count));
            return 0;
        }
        if (holding) {
            if (const int e = release(true); e != 0)
                return e;
        }
        if (closing && wav)
            return 0;
        if (at + count <= sent)
            return 0;
        if (at < sent) {
            data += sent - at;
            count -= sent - at;
            at = sent;
        }
        if (at > sent)
            return ESPIPE;
        sent += count;
        return writeAll(fd, data, static_cast<std::size_t>(count));
    }

    // Sends the header held back.
    int release(bool lengthUnknown)
    {
        holding = false;
        if (lengthUnknown && wav && !markLengthUnknown(held))
            return EINVAL;
        sent = static_cast<sf_count_t>(held.size());
        const int e = writeAll(fd, held.data(), held.size());
        held = {};
        return e;
    }
};

SoundWriter::SoundWriter(
    const std::string& path, Container container, int subtype, int rate, int channels, const Console& console)
    : SoundWriter(findTarget(path, container), subtype, rate, channels, console)
{ }

SoundWriter::SoundWriter(OutputTarget target, int subtype, int rate, int channels, const Console& console)
    : target_(std::move(target)), sink_(std::make_unique<Sink>()), channels_(channels),
      eightBit_(subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8), floatData_(isFloatSubtype(subtype))
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (target_.container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | subtype;
    if (!sf_format_check(&info))
        fail("the format cannot hold " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    if (target_.kind == OutputTarget::Kind::Stream) {
        openStream(console, info.format);
    } else {
        if (const int error = sink_->temp.create(target_.folder.get(), target_.name); error != 0)
            failErrno(error);
        sink_->fd = sink_->temp.fd();
    }
    SF_VIRTUAL_IO io{Sink::length, Sink::seek, Sink::read, Sink::write, Sink::tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, sink_.get());
    if (file_ == nullptr)
        fail(sink_->error != 0 ? errnoText(sink_->error) : std::string(sf_strerror(nullptr)));
    sink_->opened = true;
}

void SoundWriter::openStream(const Console& console, int format)
{
    Sink& s = *sink_;
    int fd = console.outFd;
    if (!target_.streamPath.empty()) {
        // Opening a FIFO waits for its reader, as for any program writing it.
        s.owned.reset(::open(target_.streamPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!s.owned)
            failErrno(errno);
        struct stat st { };
        if (::fstat(s.owned.get(), &st) != 0)
            failErrno(errno);
        if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
            fail("it changed while it was checked");
        fd = s.owned.get();
    } else {
        // Standard output on a regular file, not appending: written in place,
        // the header finished at the end.
        struct stat st { };
        const int flags = ::fcntl(fd, F_GETFL);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && at >= 0) {
            s.mode = Sink::Mode::Seekable;
            s.fd = fd;
            s.base = at;
            return;
        }
    }
    const int subtype = format & SF_FORMAT_SUBMASK;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || fixedFrameSize(subtype)) {
        s.mode = Sink::Mode::Stream;
        s.fd = fd;
        s.wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
        return;
    }
    // Compressed WAV (ADPCM, GSM) finishes its last block at the close and
    // keeps its sample count in the header: it goes out whole, from memory.
    s.owned.reset(::memfd_create("sound-output", MFD_CLOEXEC));
    if (!s.owned)
        failErrno(errno);
    s.mode = Sink::Mode::Seekable;
    s.fd = s.owned.get();
    s.streamFd = fd;
}

SoundWriter::~SoundWriter()
{
    if (file_ != nullptr) {
        sink_->abandoned = true;
        sf_close(sf(file_));
    }
}

void SoundWriter::fail(const std::string& reason)
{
    throw RunError("cannot write " + target_.shownName + ": " + reason);
}

void SoundWriter::failErrno(int error)
{
    fail(errnoText(error));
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

void SoundWriter::copyImage()
{
    Sink& s = *sink_;
    std::vector<char> chunk(1 << 16);
    for (off_t at = 0; at < s.end;) {
        const ssize_t n = ::pread(s.fd, chunk.data(), chunk.size(), at);
        if (n <= 0)
            failErrno(n < 0 ? errno : EIO);
        if (const int error = writeAll(s.streamFd, chunk.data(), static_cast<std::size_t>(n)); error != 0)
            failErrno(error);
        at += n;
    }
}

void SoundWriter::commit()
{
    Sink& s = *sink_;
    // The header's lengths are written at the close.
    s.closing = true;
    const int closed = sf_close(sf(file_));
    file_ = nullptr;
    if (s.error != 0)
        failErrno(s.error);
    if (closed != 0)
        fail(sf_error_number(closed));
    switch (target_.kind) {
    case OutputTarget::Kind::Stream:
        if (s.mode == Sink::Mode::Stream && s.holding) {
            // No sound at all: the header as the close finished it.
            if (const int error = s.release(false); error != 0)
                failErrno(error);
        }
        if (s.streamFd >= 0)
            copyImage();
        else if (s.mode == Sink::Mode::Seekable)
            ::lseek(s.fd, s.base + s.end, SEEK_SET);  // on, for what follows on standard output
        if (s.owned && s.streamFd < 0 && ::close(s.owned.release()) != 0)
            failErrno(errno);
        return;
    case OutputTarget::Kind::NewFile:
        if (const int error = s.temp.commitNew(newFileMode()); error != 0)
            failErrno(error);
        return;
    case OutputTarget::Kind::Replace:
        if (const int error = s.temp.commitReplacing(target_.replaced); error != 0)
            failErrno(error);
        return;
    }
}

}  // namespace filemode
