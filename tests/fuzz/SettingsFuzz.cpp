// The registry stand-in as harmonette uses it for its four slider positions,
// reading a settings file of any content:
// - reading values "1".."4" (and "5", one the program never writes) either
//   gives a text, an empty text for a missing value, or raises RegistryError
//   exactly when the value has another type; nothing else escapes;
// - writing the four positions over that file and reading them back gives
//   exactly what was written, and a text value the program did not write
//   keeps its content.

#include "platform/desktop/Registry.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "SOFTWARE\\VELDRIN\\FREEWARE";
const std::array<std::string, 4> kNames{"1", "2", "3", "4"};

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
    const std::string content = data.ConsumeRemainingBytesAsString();

    const fs::path file = workDir() / "registry.reg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        FUZZ_CHECK(out.good());
    }

    std::optional<std::string> other;  // "5" before the program writes
    platform::RegType otherType = platform::RegType::None;
    {
        platform::Registry reg(file);
        if (reg.openKey(kKey, false)) {
            for (const std::string& name : kNames)
                readChecked(reg, name);
            other = readChecked(reg, "5");
            otherType = reg.valueType("5");
        }
    }

    {
        platform::Registry reg(file);
        FUZZ_CHECK(reg.openKey(kKey, true));
        for (std::size_t i = 0; i < kNames.size(); ++i)
            FUZZ_CHECK(reg.writeString(kNames[i], std::to_string(positions[i])));
        FUZZ_CHECK(reg.closeKey());
    }

    platform::Registry reg(file);
    FUZZ_CHECK(reg.openKey(kKey, false));
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        FUZZ_CHECK(reg.valueType(kNames[i]) == platform::RegType::String);
        FUZZ_CHECK(reg.readString(kNames[i]) == std::to_string(positions[i]));
    }
    FUZZ_CHECK(reg.valueType("5") == otherType);
    if (otherType == platform::RegType::String)
        FUZZ_CHECK(reg.readString("5") == *other);
    return 0;
}
