#pragma once
// In-memory stand-in for the multimedia file service, for tests. Files are
// byte vectors by path; faults can be injected: a refused open, a full disk
// (writes past `capacity` stop short), an I/O error from the n-th write call,
// a failing close. Writes are not buffered: each reaches the "file" at once.

#include "platform/desktop/MmioFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {

class MmioFileDouble : public MmioService {
public:
    std::unique_ptr<MmioFile> open(const std::string& path, std::uint32_t flags, MmioResult& error) override;

    std::map<std::string, std::vector<std::uint8_t>> files;

    // Faults.
    MmioResult openError = MMIOERR_OK;  // non-zero: open fails with it
    std::size_t capacity = SIZE_MAX;    // largest file size the disk holds
    long failWriteCall = -1;            // write calls from this index on fail (0-based)
    bool failClose = false;

    // Observations.
    std::set<std::string> openPaths;  // files open right now (locked)
    long writeCalls = 0;              // write calls over all files
    int closeCalls = 0;
    std::vector<std::uint32_t> openFlags;  // flags of every open
};

}  // namespace platform
