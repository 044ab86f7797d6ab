#pragma once
// Named presets of a program: a few built in, and the user's, kept in the
// settings file as one string value "name=setting;name=setting". What a
// setting holds is the program's (tweetle: pitch and voice; harmonette: the
// four sliders and ticks); this keeps the names and the list. Plain C++.
//
// A name follows remote::checkPresetName, so it holds neither '=' nor ';'
// and stays plain in the file; it is only ever compared, without regard to
// ASCII case, with the names in the list.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

struct Preset {
    std::string name;
    std::string setting;  // the program's text, without '=' or ';'
    bool builtIn = false;
    bool operator==(const Preset&) const = default;
};

class Presets {
public:
    // At most this many of the user's: the menu stays a menu.
    static constexpr std::size_t kMaxUserPresets = 40;

    // `builtIns` come first, in their order; `valid` tells a setting the
    // program can recall (a stored one that is not is left out).
    Presets(std::vector<Preset> builtIns, bool (*valid)(std::string_view setting));

    // The user's presets from the stored text; entries that are not
    // name=setting with a good name and setting, repeated names and names of
    // built-ins are left out.
    void load(std::string_view text);
    // The user's presets as they are stored.
    std::string text() const;

    // Built-ins, then the user's in the order first saved.
    const std::vector<Preset>& all() const { return all_; }
    // The preset of that name, any ASCII case; none when there is none.
    const Preset* find(std::string_view name) const;
    // Adds the user's preset or replaces the user's of the same name; empty
    // when done, else why not (a bad name, a built-in's name, a full list).
    std::string save(std::string_view name, std::string_view setting);
    // Removes the user's preset of that name; false for none or a built-in.
    bool remove(std::string_view name);

private:
    std::vector<Preset> all_;
    bool (*valid_)(std::string_view);
};

// A string value `value` under `key` (below HKEY_LOCAL_MACHINE) in the
// settings file, written through the registry stand-in, which keeps the other
// values; empty when there is none or it cannot be read.
std::string storedText(const std::filesystem::path& file, std::string_view key, std::string_view value);
// False when it could not be written.
bool storeText(const std::filesystem::path& file, std::string_view key, std::string_view value, std::string_view text);

// The stored text under `key` (below HKEY_LOCAL_MACHINE), value "Presets",
// in the settings file; empty when there is none or it cannot be read.
std::string storedPresets(const std::filesystem::path& file, std::string_view key);
// Keeps `text` there; false when it could not be written.
bool storePresets(const std::filesystem::path& file, std::string_view key, std::string_view text);

}  // namespace remote
