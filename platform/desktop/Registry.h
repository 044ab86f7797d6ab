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
// 32-bit number, anything else (hex:..., hex(7):..., continued over lines
// ending in a backslash) raw data.
//
// Saving edits the file rather than writing it anew: every line stays as it
// was (comments, values of other types, lines of no known kind, the line
// breaks) except the lines of values this instance changed, and new values go
// after the last value of their key. A save writes only the values that differ
// from what openKey read, onto the file as it is at the moment of saving, read
// again while holding a lock on its folder: what another program saved in the
// meantime is kept, and where both changed the same value the later save wins.
// The new text goes into a temporary of its own in the file's folder (created
// exclusively, so no planted name is followed), is synced, takes the file's
// mode and replaces the file by rename. A symlinked file is followed to its
// target, which is replaced; the link stays.
//
// Not thread-safe: one instance per use, all calls from one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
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

// openKey, readString and the others keep the names of the registry wrapper
// that harmonette was written against.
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
    // Writes pending changes (see above); false when they could not be
    // written.
    bool closeKey();
    bool hasOpenKey() const;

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
    struct State;  // the file as read, the open key and the changes to save

    enum class Read { Done, Missing, Failed };
    Read load();
    bool save();
    bool setValue(std::string_view name, RegType type, std::string data);

    std::filesystem::path file_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
