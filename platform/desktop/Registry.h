#pragma once
// Stand-in for the machine registry. A Linux user has no machine-wide
// registry (and should not need root to keep four numbers), so the keys live
// in one per-user text file in the standard configuration location, written
// in the familiar .reg layout:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\VELDRIN\FREEWARE]
//   "1"="150"
//   "2"=dword:00000032
//
// Key and value names compare without regard to ASCII case, as in the
// registry. Values keep their type: "..." is a string, dword:XXXXXXXX a
// 32-bit number, anything else (hex:..., hex(7):...) raw data.
//
// Not thread-safe: one instance per use, all calls from one thread.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegType { None, String, DWord, Other };

// Raised when a value exists with another type than the one asked for.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Registry {
public:
    // `file` holds every key; the default is defaultFile(). Tests pass a
    // file in a temporary directory.
    explicit Registry(std::filesystem::path file = defaultFile());
    ~Registry();  // closes the open key, writing it when it was changed
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // $XDG_CONFIG_HOME/veldrin/registry.reg, or ~/.config/... when that is
    // unset; empty when neither is known.
    static std::filesystem::path defaultFile();

    // Opens `key` (below HKEY_LOCAL_MACHINE, e.g. "SOFTWARE\\VELDRIN\\FREEWARE").
    // Without `canCreate` a missing file or key fails. With it, a missing key
    // is created and written at once, so a failure to write shows here.
    bool openKey(std::string_view key, bool canCreate);
    // Writes pending changes; false when they could not be written.
    bool closeKey();
    bool hasOpenKey() const { return open_ >= 0; }

    // None when the open key has no such value (or no key is open).
    RegType valueType(std::string_view name) const;
    // A missing value reads as an empty string; a value of another type
    // raises RegistryError ("Invalid data type for 'name'.").
    std::string readString(std::string_view name) const;
    // Kept until closeKey. False when no key is open.
    bool writeString(std::string_view name, std::string_view value);
    bool writeDWord(std::string_view name, std::uint32_t value);

    const std::filesystem::path& file() const { return file_; }

private:
    struct Value {
        std::string name;
        RegType type = RegType::None;
        std::string data;  // text of a string; the raw right-hand side otherwise
    };
    struct Key {
        std::string name;  // full path, with the root
        std::vector<Value> values;
    };

    bool load();
    bool save() const;
    const Value* findValue(std::string_view name) const;
    bool setValue(std::string_view name, RegType type, std::string data);

    std::filesystem::path file_;
    std::vector<Key> keys_;
    int open_ = -1;  // index into keys_
    bool dirty_ = false;
};

}  // namespace platform
