/*
 * Keeps each file's bytes in the service's map under its path, so a test can still inspect them
 * after the file object is gone. Opening empties the entry and marks the path as in use; writes
 * then go straight into the vector at the object's own position, and closing frees the path.
 * Faults and counters live in the service and are consulted on each call, so changing them affects
 * files already open. The service must outlive the files it hands out, since they hold a reference
 * to it.
 */
#include "platform/desktop/MmioFileDouble.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

class FileDouble final : public ChunkedMmioFile {
public:
    FileDouble(MmioFileDouble& service, std::string path) : service_(service), path_(std::move(path)) { }

    ~FileDouble() override
    {
        if (open_) {
            static_cast<void>(close());
        }
    }

    FileDouble(const FileDouble&) = delete;
    FileDouble& operator=(const FileDouble&) = delete;

    long write(const void* data, long bytes) override
    {
        // Counted before any check, so refused calls also advance the index that failWriteCall is
        // compared with.
        const long call = service_.writeCalls++;
        if (!open_ || bytes < 0) {
            return -1;
        }
        if (service_.failWriteCall >= 0 && call >= service_.failWriteCall) {
            return -1;
        }
        auto& file = service_.files[path_];
        const auto start = static_cast<std::size_t>(pos_);
        const auto wanted = static_cast<std::size_t>(bytes);
        // A full disk still takes overwrites and whatever fits.
        const std::size_t room =
            std::max(service_.capacity, file.size()) > start ? std::max(service_.capacity, file.size()) - start : 0;
        // With capacity 10, a file of 8 bytes and position 6, writing 6 bytes stores 4, leaves
        // size and position at 10 and returns -1.
        const std::size_t count = std::min(wanted, room);
        if (file.size() < start + count) {
            file.resize(start + count);
        }
        if (count > 0) {
            std::memcpy(file.data() + start, data, count);
        }
        pos_ += static_cast<long>(count);
        return count == wanted ? bytes : -1;
    }

    long seek(long target) override
    {
        if (!open_ || target < 0) {
            return -1;
        }
        pos_ = target;
        return pos_;
    }

    long position() const override { return pos_; }

    long length() const override
    {
        const auto it = service_.files.find(path_);
        return it == service_.files.end() ? 0 : static_cast<long>(it->second.size());
    }

    MmioResult truncate() override
    {
        if (!open_) {
            return MMIOERR_INVALIDFILE;
        }
        service_.files[path_].resize(static_cast<std::size_t>(pos_));
        return MMIOERR_OK;
    }

    MmioResult close() override
    {
        if (!open_) {
            return MMIOERR_INVALIDFILE;
        }
        // Cleared before the result is chosen: even a close told to fail releases the path, and
        // the destructor will not count a second one.
        open_ = false;
        ++service_.closeCalls;
        service_.openPaths.erase(path_);
        return service_.failClose ? MMIOERR_CANNOTCLOSE : MMIOERR_OK;
    }

private:
    MmioFileDouble& service_;
    std::string path_;
    long pos_ = 0;
    bool open_ = true;
};

}  // namespace

std::unique_ptr<MmioFile> MmioFileDouble::open(const std::string& path, std::uint32_t flags, MmioResult& error)
{
    openFlags.push_back(flags);
    if (openError != MMIOERR_OK || path.empty()) {
        error = openError != MMIOERR_OK ? openError : MMIOERR_CANNOTOPEN;
        return nullptr;
    }
    // Tested before the clear below, so a refused second open leaves the first one's bytes intact.
    if (openPaths.count(path) != 0) {
        error = MMIOERR_SHARINGVIOLATION;
        return nullptr;
    }
    openPaths.insert(path);
    files[path].clear();
    error = MMIOERR_OK;
    return std::make_unique<FileDouble>(*this, path);
}

}  // namespace platform
