#pragma once
// Buffered multimedia file with RIFF chunk operations, modelled on the original
// platform's file service. Positions and sizes are bytes from the start of the
// file. One real implementation (POSIX file with its own write buffer) and one
// in-memory test double. Not thread-safe: one open file per thread.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using FourCC = std::uint32_t;

constexpr FourCC makeFourCC(char a, char b, char c, char d)
{
    return static_cast<FourCC>(static_cast<unsigned char>(a)) |
           static_cast<FourCC>(static_cast<unsigned char>(b)) << 8 |
           static_cast<FourCC>(static_cast<unsigned char>(c)) << 16 |
           static_cast<FourCC>(static_cast<unsigned char>(d)) << 24;
}

// Open flags. Only write access is provided; a file is always created or
// emptied (MMIO_CREATE) and opened for exclusive use.
inline constexpr std::uint32_t MMIO_WRITE = 0x00000001;
inline constexpr std::uint32_t MMIO_EXCLUSIVE = 0x00000010;
inline constexpr std::uint32_t MMIO_CREATE = 0x00001000;
inline constexpr std::uint32_t MMIO_ALLOCBUF = 0x00010000;

// createChunk flags.
inline constexpr std::uint32_t MMIO_CREATERIFF = 0x0020;

// ChunkInfo::flags: the size written with the header may be wrong and is
// corrected when the chunk is ascended.
inline constexpr std::uint32_t MMIO_DIRTY = 0x10000000;

// Result codes of the file service; 0 is success.
using MmioResult = std::uint32_t;
inline constexpr MmioResult MMIOERR_OK = 0;
inline constexpr MmioResult MMIOERR_CANNOTWRITE = 259;
inline constexpr MmioResult MMIOERR_CANNOTSEEK = 261;
inline constexpr MmioResult MMIOERR_CANNOTEXPAND = 262;  // disk full
inline constexpr MmioResult MMIOERR_CANNOTOPEN = 257;
inline constexpr MmioResult MMIOERR_CANNOTCLOSE = 258;
inline constexpr MmioResult MMIOERR_SHARINGVIOLATION = 269;
inline constexpr MmioResult MMIOERR_INVALIDFILE = 280;

// Chunk descriptor. dataOffset is the position of the chunk's first data byte;
// for a RIFF chunk that is the form type.
struct ChunkInfo {
    FourCC ckid = 0;
    std::uint32_t cksize = 0;
    FourCC fccType = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t flags = 0;
};

// An open file. Writes go through an I/O buffer; the file sees them on flush,
// seek, ascend or close. After a failed operation the position is the end of
// what really reached the file; the buffered rest is dropped. Closing is done
// by close(); destroying an open file closes it without reporting errors.
class MmioFile {
public:
    virtual ~MmioFile() = default;

    // Writes `bytes` at the current position. Returns the count written, or
    // -1 on failure.
    virtual long write(const void* data, long bytes) = 0;

    // Moves to an absolute position (SEEK_SET semantics). Returns the new
    // position or -1.
    virtual long seek(long position) = 0;

    // Current position, buffered bytes included.
    virtual long position() const = 0;

    // Length of the file, buffered bytes included; -1 when unknown. Not part
    // of the original service: it tells after a failure what the file holds.
    virtual long length() const = 0;

    // Writes a chunk header at the current position: "RIFF" + size + form
    // type with MMIO_CREATERIFF, otherwise ckid + size. Sets dataOffset and
    // MMIO_DIRTY in `chunk`.
    virtual MmioResult createChunk(ChunkInfo& chunk, std::uint32_t flags) = 0;

    // Ends a chunk at the current position: adds a pad byte after odd data,
    // and when the data size differs from chunk.cksize corrects the size
    // field in the file and in `chunk`. Leaves the position after the chunk.
    virtual MmioResult ascend(ChunkInfo& chunk) = 0;

    // Cuts the file at the current position (drops a partial block after a
    // failed write). Not part of the original service.
    virtual MmioResult truncate() = 0;

    // Flushes the buffer and closes. The file is closed even when the flush
    // fails; the result says whether everything reached the file.
    virtual MmioResult close() = 0;
};

// Chunk operations built on write, seek and position, shared by the real file
// and the test double so that both lay out chunks the same way.
class ChunkedMmioFile : public MmioFile {
public:
    MmioResult createChunk(ChunkInfo& chunk, std::uint32_t flags) override;
    MmioResult ascend(ChunkInfo& chunk) override;
};

// Opens files. Returns null and sets `error` when the file cannot be opened,
// including when another user holds it (MMIOERR_SHARINGVIOLATION).
class MmioService {
public:
    virtual ~MmioService() = default;
    virtual std::unique_ptr<MmioFile> open(const std::string& path, std::uint32_t flags, MmioResult& error) = 0;
};

// The real service: POSIX files, an 8 KiB buffer with MMIO_ALLOCBUF, and an
// exclusive advisory lock (flock) held while the file is open with
// MMIO_EXCLUSIVE. Linux cannot deny other programs' opens; the lock keeps out
// only programs that ask for it, and another recording of this service.
MmioService& posixMmio();

}  // namespace platform
