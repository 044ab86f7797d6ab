#pragma once
// Reads the little-endian size fields of the WAV files and blocks the tests inspect.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testsupport {

// The unsigned 32-bit field at byte `at` of `b`; a field past the end throws,
// so a short file fails the test instead of reading beyond it.
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

inline std::uint32_t le32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size())
        throw std::out_of_range("le32 past the end");
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace testsupport
