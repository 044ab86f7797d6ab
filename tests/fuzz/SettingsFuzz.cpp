// The registry stand-in as harmonette uses it for its four slider positions,
// reading and saving a settings file of any content:
// - reading values "1".."4" (and "5", one the program never writes) either
//   gives a text, an empty text for a missing value, or raises RegistryError
//   exactly when the value has another type; nothing else escapes;
// - writing the four positions over that file and reading them back gives
//   exactly what was written, in one save or split between two instances that
//   had the key open at the same time (each saves what it changed, merged);
// - the save keeps what it did not write: values the program never writes
//   (of this key and of another) read as before, a file without the key keeps
//   its text as the start of the new one, and saving the same positions again
//   leaves the file byte for byte as it was.

#include "platform/desktop/Registry.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "SOFTWARE\\VELDRIN\\FREEWARE";
constexpr const char* kOtherKey = "SOFTWARE\\OTHER";
const std::array<std::string, 4> kNames{"1", "2", "3", "4"};
// Values the program never writes: in its own key and in another.
const std::array<std::string, 4> kKept{"5", "", "blob", "x"};

fs::path workDir()
{
    static const fs::path dir = fs::temp_directory_path() / ("settings_fuzz." + std::to_string(getpid()));
    return dir;
}

void removeWorkDir()
{
    std::error_code ec;
    fs::remove_all(workDir(), ec);
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value as read: nullopt when reading raised RegistryError.
std::optional<std::string> readChecked(const platform::Registry& reg, const std::string& name)
{
    const platform::RegType type = reg.valueType(name);
    try {
        std::string text = reg.readString(name);
        FUZZ_CHECK(type == platform::RegType::String || type == platform::RegType::None);
        if (type == platform::RegType::None)
            FUZZ_CHECK(text.empty());
        return text;
    } catch (const platform::RegistryError&) {
        FUZZ_CHECK(type == platform::RegType::DWord || type == platform::RegType::Other);
        return std::nullopt;
    }
}

// What a key reads for the values the program never writes.
struct KeptValues {
    bool opens = false;
    std::vector<platform::RegType> types;
    std::vector<std::optional<std::string>> texts;

    bool operator==(const KeptValues&) const = default;
};

KeptValues keptValues(const fs::path& file, const char* key)
{
    KeptValues kept;
    platform::Registry reg(file);
    kept.opens = reg.openKey(key, false);
    if (kept.opens)
        for (const std::string& name : kKept) {
            kept.types.push_back(reg.valueType(name));
            kept.texts.push_back(readChecked(reg, name));
        }
    return kept;
}

void writePositions(const fs::path& file, const std::array<int, 4>& positions, std::size_t from, std::size_t to)
{
    platform::Registry reg(file);
    FUZZ_CHECK(reg.openKey(kKey, true));
    for (std::size_t i = from; i < to; ++i)
        FUZZ_CHECK(reg.writeString(kNames[i], std::to_string(positions[i])));
    FUZZ_CHECK(reg.closeKey());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fs::create_directories(workDir());
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    std::array<int, 4> positions{};
    for (int& p : positions)
        p = data.ConsumeIntegralInRange<int>(50, 150);
    const bool twoWriters = data.ConsumeBool();
    const std::string content = data.ConsumeRemainingBytesAsString();

    const fs::path file = workDir() / "registry.reg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        FUZZ_CHECK(out.good());
    }

    bool hadKey = false;
    {
        platform::Registry reg(file);
        if (reg.openKey(kKey, false)) {
            hadKey = true;
            for (const std::string& name : kNames)
                readChecked(reg, name);
        }
    }
    const KeptValues own = keptValues(file, kKey);
    const KeptValues other = keptValues(file, kOtherKey);

    if (twoWriters) {
        // Both have the key open before either saves; each writes two values.
        platform::Registry first(file);
        platform::Registry second(file);
        FUZZ_CHECK(first.openKey(kKey, true));
        FUZZ_CHECK(second.openKey(kKey, true));
        for (std::size_t i = 0; i < 2; ++i)
            FUZZ_CHECK(first.writeString(kNames[i], std::to_string(positions[i])));
        for (std::size_t i = 2; i < 4; ++i)
            FUZZ_CHECK(second.writeString(kNames[i], std::to_string(positions[i])));
        FUZZ_CHECK(second.closeKey());
        FUZZ_CHECK(first.closeKey());
    } else {
        writePositions(file, positions, 0, 4);
    }
    const std::string saved = readText(file);
    if (!hadKey) {
        // The key is added after everything that was there.
        FUZZ_CHECK(saved.size() > content.size());
        FUZZ_CHECK(saved.compare(0, content.size(), content) == 0);
    }

    {
        platform::Registry reg(file);
        FUZZ_CHECK(reg.openKey(kKey, false));
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            FUZZ_CHECK(reg.valueType(kNames[i]) == platform::RegType::String);
            FUZZ_CHECK(reg.readString(kNames[i]) == std::to_string(positions[i]));
        }
    }
    FUZZ_CHECK(keptValues(file, kOtherKey) == other);
    const KeptValues ownAfter = keptValues(file, kKey);
    if (own.opens)
        FUZZ_CHECK(ownAfter == own);

    // The same positions again: nothing to change.
    writePositions(file, positions, 0, 4);
    FUZZ_CHECK(readText(file) == saved);
    return 0;
}
