#pragma once
// The four slider positions of harmonette kept between runs: string values
// "1" ... "4" under one key of the registry stand-in, as decimal text.
//
// Plain C++, no Qt. Not thread-safe: one instance per use, all calls from one
// thread.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace chorus {

/// Decimal text to a 32-bit integer: an optional sign and digits, nothing
/// else. Anything else (empty text included) throws std::invalid_argument
/// with a readable text ("'1x0' is not a valid integer value.").
int strToInt(const std::string& text);

/// What a reading of the stored positions found.
struct StoredPositions {
    bool found = false;          // the key exists
    std::vector<int> positions;  // values "1", "2", ... in order, up to the first unreadable one
    std::string error;           // why the reading stopped early; empty when all four were read
};

class SliderSettings {
public:
    static constexpr const char* kRegistryKey = "SOFTWARE\\VELDRIN\\FREEWARE";
    static constexpr int kSliders = 4;

    /// `registryFile` is the registry stand-in's file
    /// (platform::Registry::defaultFile() in the program).
    explicit SliderSettings(std::filesystem::path registryFile);

    /// Reads the values in order without creating the key. A value that is
    /// missing, not a string or not a decimal integer ends the reading; the
    /// positions are as stored (the sliders clamp them).
    StoredPositions load() const;

    /// Writes the positions, creating the key if needed. False when the key
    /// could not be opened, created or written; nothing is saved then.
    bool save(const std::array<int, kSliders>& positions) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace chorus
