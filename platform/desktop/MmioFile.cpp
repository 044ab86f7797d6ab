/*
 * Writes chunked RIFF files through a POSIX descriptor, with an optional write-behind buffer. The
 * chunk layer uses only position, write and seek: createChunk writes a header with a provisional
 * size, the caller writes the data, and ascend measures the data and corrects the size. Chunks
 * nest, so an inner one must be ascended before the one around it. The service locks and empties
 * the file before it hands it out.
 */
#include "platform/desktop/MmioFile.h"

#include "platform/log/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr FourCC kRiff = makeFourCC('R', 'I', 'F', 'F');

// Writes the lowest byte first whatever the machine's byte order: 0x00000102 becomes 02 01 00 00.
void putLe32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

MmioResult ChunkedMmioFile::createChunk(ChunkInfo& chunk, std::uint32_t flags)
{
    const bool riff = (flags & MMIO_CREATERIFF) != 0;
    if (riff) {
        chunk.ckid = kRiff;
    }
    unsigned char header[12];
    putLe32(header, chunk.ckid);
    putLe32(header + 4, chunk.cksize);
    putLe32(header + 8, chunk.fccType);
    // A RIFF header has a form type after id and size, 12 bytes in all; other chunks have 8 bytes
    // and leave fccType unwritten. A RIFF chunk started at position 0 gets dataOffset 8, with its
    // size field at 4.
    const long headerBytes = riff ? 12 : 8;
    const long start = position();
    if (start < 0 || write(header, headerBytes) != headerBytes) {
        return MMIOERR_CANNOTWRITE;
    }
    // The form type counts as data of a RIFF chunk.
    chunk.dataOffset = static_cast<std::uint32_t>(start + 8);
    chunk.flags = MMIO_DIRTY;
    return MMIOERR_OK;
}

// Takes the current position as the end of the chunk's data, so it must be called while the file
// stands there. With dataOffset 20 and position 25 the size is 5; a pad byte goes to 25, the size
// field at 16 is rewritten, and the file is left at 26.
MmioResult ChunkedMmioFile::ascend(ChunkInfo& chunk)
{
    const long end = position();
    if (end < static_cast<long>(chunk.dataOffset)) {
        return MMIOERR_CANNOTSEEK;
    }
    const auto size = static_cast<std::uint32_t>(end - static_cast<long>(chunk.dataOffset));
    long after = end;
    // RIFF chunks start at even offsets. The pad byte is not counted in this chunk's size, but an
    // enclosing chunk counts it, since its end is measured from the later position.
    if ((size & 1U) != 0) {
        const unsigned char pad = 0;
        if (write(&pad, 1) != 1) {
            return MMIOERR_CANNOTWRITE;
        }
        after = end + 1;
    }
    // A size that was right when the chunk was created needs no rewriting, which saves a seek
    // back.
    if (size != chunk.cksize) {
        unsigned char field[4];
        putLe32(field, size);
        if (seek(static_cast<long>(chunk.dataOffset) - 4) < 0) {
            return MMIOERR_CANNOTSEEK;
        }
        if (write(field, 4) != 4) {
            return MMIOERR_CANNOTWRITE;
        }
        chunk.cksize = size;
    }
    // Returns behind the chunk and its pad byte so that the next chunk follows on. The seek also
    // flushes a buffered size field to its place.
    if (seek(after) != after) {
        return MMIOERR_CANNOTSEEK;
    }
    chunk.flags &= ~MMIO_DIRTY;
    return MMIOERR_OK;
}

namespace {

constexpr std::size_t kBufferBytes = 8192;

// Tells a full disk, a file size limit or a used-up quota apart from other write errors.
MmioResult resultFor(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT ? MMIOERR_CANNOTEXPAND : MMIOERR_CANNOTWRITE;
}

// POSIX file with a write-behind buffer. `filePos_` is where the descriptor
// stands; buffered bytes belong at filePos_ onwards.
class PosixMmioFile final : public ChunkedMmioFile {
public:
    PosixMmioFile(int fd, bool buffered, std::string path) : fd_(fd), path_(std::move(path))
    {
        // The reserved capacity is also the sign that the file is buffered: write treats a
        // capacity of 0 as unbuffered. Clearing the vector keeps its capacity.
        if (buffered) {
            buffer_.reserve(kBufferBytes);
        }
    }

    // The result of closing is dropped here; a caller that wants to know whether the last buffered
    // bytes were written has to call close itself.
    ~PosixMmioFile() override
    {
        if (fd_ >= 0) {
            static_cast<void>(close());
        }
    }

    PosixMmioFile(const PosixMmioFile&) = delete;
    PosixMmioFile& operator=(const PosixMmioFile&) = delete;

    long write(const void* data, long bytes) override
    {
        if (fd_ < 0 || bytes < 0) {
            return -1;
        }
        const auto* in = static_cast<const unsigned char*>(data);
        const auto count = static_cast<std::size_t>(bytes);
        if (buffer_.capacity() == 0) {
            return writeThrough(in, count) ? bytes : -1;
        }
        // Flushes first when the new bytes do not fit, which keeps the file in order: at a
        // capacity of 8192, 8000 held bytes and 500 new ones cause a flush, then the 500 are
        // buffered. A block larger than the whole buffer goes straight to the file.
        if (buffer_.size() + count > buffer_.capacity()) {
            if (!flush()) {
                return -1;
            }
            if (count > buffer_.capacity()) {
                return writeThrough(in, count) ? bytes : -1;
            }
        }
        buffer_.insert(buffer_.end(), in, in + count);
        return bytes;
    }

    long seek(long target) override
    {
        // The buffered bytes belong at the old position and must be written before the descriptor
        // moves.
        if (fd_ < 0 || target < 0 || !flush()) {
            return -1;
        }
        const off_t at = ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
        if (at < 0) {
            log::failure(log::kFile, "cannot seek in " + path_, log::errnoText(errno));
            return -1;
        }
        filePos_ = static_cast<long>(at);
        return filePos_;
    }

    long position() const override { return filePos_ + static_cast<long>(buffer_.size()); }

    long length() const override
    {
        struct stat info { };
        if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
            return -1;
        }
        // Buffered bytes may reach past the end of the file on disk, so the larger of the two
        // counts.
        return std::max(static_cast<long>(info.st_size), position());
    }

    MmioResult truncate() override
    {
        if (fd_ < 0) {
            return MMIOERR_INVALIDFILE;
        }
        if (!flush()) {
            return lastError_;
        }
        // After the flush filePos_ equals position(), so the cut falls at the place the caller
        // sees.
        if (::ftruncate(fd_, static_cast<off_t>(filePos_)) != 0) {
            log::failure(log::kFile, "cannot cut " + path_, log::errnoText(errno));
            return MMIOERR_CANNOTWRITE;
        }
        return MMIOERR_OK;
    }

    MmioResult close() override
    {
        if (fd_ < 0) {
            return MMIOERR_INVALIDFILE;
        }
        // A failed flush takes precedence over a failed close, and the descriptor is closed in
        // either case.
        MmioResult result = flush() ? MMIOERR_OK : lastError_;
        // Closing also drops the advisory lock.
        if (::close(fd_) != 0 && result == MMIOERR_OK) {
            log::failure(log::kFile, "cannot close " + path_, log::errnoText(errno));
            result = MMIOERR_CANNOTCLOSE;
        }
        // Cleared even when closing failed, so that the destructor does not close the same number
        // again.
        fd_ = -1;
        return result;
    }

private:
    // On failure the descriptor's position is re-read, so that position()
    // tells what really reached the file; the unwritten rest is dropped.
    bool writeThrough(const unsigned char* data, std::size_t count)
    {
        // The system may take only part of the data in one write, so the loop goes on with the
        // rest; an interrupted write is repeated.
        while (count > 0) {
            const ssize_t n = ::write(fd_, data, count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int error = n < 0 ? errno : 0;
                if (error != 0) {
                    log::failure(log::kFile, "cannot write " + path_, log::errnoText(error));
                }
                // Kept for truncate and close, which learn from flush only that it failed. A write
                // that takes nothing without an error counts as no room.
                lastError_ = n < 0 ? resultFor(error) : MMIOERR_CANNOTEXPAND;
                const off_t at = ::lseek(fd_, 0, SEEK_CUR);
                if (at >= 0) {
                    filePos_ = static_cast<long>(at);
                }
                return false;
            }
            filePos_ += static_cast<long>(n);
            data += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool flush()
    {
        if (buffer_.empty()) {
            return true;
        }
        const bool ok = writeThrough(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    int fd_;
    std::string path_;
    long filePos_ = 0;
    std::vector<unsigned char> buffer_;
    MmioResult lastError_ = MMIOERR_CANNOTWRITE;
};

class PosixMmio final : public MmioService {
public:
    std::unique_ptr<MmioFile> open(const std::string& path, std::uint32_t flags, MmioResult& error) override
    {
        // Only creating a file for writing is supported; other flag combinations are refused
        // before the disk is touched.
        if (path.empty() || (flags & MMIO_WRITE) == 0 || (flags & MMIO_CREATE) == 0) {
            error = MMIOERR_CANNOTOPEN;
            return nullptr;
        }
        // Not O_TRUNC: a file locked by another recording must stay intact.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            log::failure(log::kFile, "cannot open " + path, log::errnoText(errno));
            error = MMIOERR_CANNOTOPEN;
            return nullptr;
        }
        if ((flags & MMIO_EXCLUSIVE) != 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Held by another recording: the result code says all there is.
            if (errno != EWOULDBLOCK) {
                log::failure(log::kFile, "cannot lock " + path, log::errnoText(errno));
            }
            ::close(fd);
            error = MMIOERR_SHARINGVIOLATION;
            return nullptr;
        }
        // The old content goes only once any requested lock is held. The lock does not wait, so a
        // file in use is reported at once.
        if (::ftruncate(fd, 0) != 0) {
            log::failure(log::kFile, "cannot empty " + path, log::errnoText(errno));
            ::close(fd);
            error = MMIOERR_CANNOTOPEN;
            return nullptr;
        }
        error = MMIOERR_OK;
        // From here the file object owns the descriptor; the failure paths above close it
        // themselves.
        return std::make_unique<PosixMmioFile>(fd, (flags & MMIO_ALLOCBUF) != 0, path);
    }
};

}  // namespace

MmioService& posixMmio()
{
    static PosixMmio service;
    return service;
}

}  // namespace platform
