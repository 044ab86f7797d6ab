/*
 * Keeps one list of presets, built-ins first, and turns the user's part of it into one text and
 * back. New entries pass through save(), whether they come from load() or from a caller, so what
 * text() joins can be split again by load(). Names are matched by sameName() throughout. The
 * functions at the end read and write that text in the settings file and know nothing of the list.
 */
#include "remote/Presets.h"

#include "remote/RemoteCommand.h"

#include "platform/desktop/Registry.h"

#include <algorithm>

namespace remote {

namespace {

constexpr char kPresetsValue[] = "Presets";

bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// '=' and ';' separate the stored entries and are not escaped, so a setting holding one could not
// be read back. Bytes from 0x80 up fail the range test whether char is signed or not.
bool plainSetting(std::string_view setting)
{
    return !setting.empty() && setting.size() <= 200 && std::all_of(setting.begin(), setting.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '=' && c != ';';
    });
}

}  // namespace

Presets::Presets(std::vector<Preset> builtIns, bool (*valid)(std::string_view setting))
    : all_(std::move(builtIns)), valid_(valid)
{
    for (Preset& p : all_)
        p.builtIn = true;
}

void Presets::load(std::string_view text)
{
    std::erase_if(all_, [](const Preset& p) { return !p.builtIn; });
    std::size_t start = 0;
    // With "a=1;b=2" (7 characters) the first entry ends at 3 and the next starts at 4; that one
    // ends at 7 and start becomes 8, which ends the loop. An empty text gives one empty entry,
    // skipped for want of '='.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        // The reason for a refusal is dropped, so one bad entry does not keep the others from
        // loading. A name met twice keeps its first place and takes the later setting.
        static_cast<void>(save(entry.substr(0, eq), entry.substr(eq + 1)));
    }
}

std::string Presets::text() const
{
    std::string out;
    for (const Preset& p : all_) {
        if (p.builtIn)
            continue;
        if (!out.empty())
            out += ';';
        out += p.name + '=' + p.setting;
    }
    return out;
}

// The pointer leads into all_, so it holds only until the next load(), save() or remove().
const Preset* Presets::find(std::string_view name) const
{
    const auto it = std::find_if(all_.begin(), all_.end(), [name](const Preset& p) { return sameName(p.name, name); });
    return it == all_.end() ? nullptr : &*it;
}

std::string Presets::save(std::string_view name, std::string_view setting)
{
    if (std::string why = checkPresetName(name); !why.empty())
        return why;
    if (!plainSetting(setting) || !valid_(setting))
        return "the setting of preset '" + std::string(name) + "' cannot be kept";
    const auto it = std::find_if(all_.begin(), all_.end(), [name](const Preset& p) { return sameName(p.name, name); });
    if (it != all_.end()) {
        if (it->builtIn)
            return "'" + it->name + "' is a built-in preset: choose another name";
        // The stored spelling of the name and its place stay. This comes before the count below,
        // so a full list can still have its presets replaced.
        it->setting = std::string(setting);
        return {};
    }
    if (static_cast<std::size_t>(std::count_if(all_.begin(), all_.end(), [](const Preset& p) { return !p.builtIn; })) >=
        kMaxUserPresets)
        return "there are " + std::to_string(kMaxUserPresets) + " presets already: delete one first";
    all_.push_back({std::string(name), std::string(setting), false});
    return {};
}

bool Presets::remove(std::string_view name)
{
    const auto it = std::find_if(all_.begin(), all_.end(), [name](const Preset& p) { return sameName(p.name, name); });
    if (it == all_.end() || it->builtIn)
        return false;
    all_.erase(it);
    return true;
}

std::string storedText(const std::filesystem::path& file, std::string_view key, std::string_view value)
{
    if (file.empty())
        return {};
    try {
        platform::Registry registry(file);
        if (!registry.openKey(key, false))
            return {};
        return registry.readString(value);
    } catch (const platform::RegistryError&) {
        return {};
    }
}

bool storeText(const std::filesystem::path& file, std::string_view key, std::string_view value, std::string_view text)
{
    if (file.empty())
        return false;
    platform::Registry registry(file);
    if (!registry.openKey(key, true))
        return false;
    // closeKey() is reached only after a successful write, and its result counts too.
    return registry.writeString(value, text) && registry.closeKey();
}

std::string storedPresets(const std::filesystem::path& file, std::string_view key)
{
    return storedText(file, key, kPresetsValue);
}

bool storePresets(const std::filesystem::path& file, std::string_view key, std::string_view text)
{
    return storeText(file, key, kPresetsValue, text);
}

}  // namespace remote
