/*
 * Converts presets between PresetSetting and their stored text, and lists the built-in ones. The
 * list is handed over together with a check built on readPresetSetting, so one parser decides what
 * counts as a valid setting. Text that presetText makes from a setting within its voice's range
 * reads back as an equal setting.
 */
#include "voicechanger/TweetlePresets.h"

#include <algorithm>
#include <charconv>

namespace tweetle {

std::optional<PresetSetting> readPresetSetting(std::string_view text)
{
    // Splits at the first space only, so "12  classic" with two spaces leaves " classic" as the
    // voice and is refused.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view number = text.substr(0, space);
    const std::string_view voice = text.substr(space + 1);
    PresetSetting setting;
    if (voice == "natural")
        setting.voice = Voice::Natural;
    else if (voice != "classic")
        return std::nullopt;
    const std::size_t sign = number.starts_with('-') ? 1 : 0;
    // Refuses a missing number, a lone minus and more than three digits, which also rules out
    // overflow. A plus is no digit, so "+4 natural" fails as well.
    if (number.size() <= sign || number.size() > sign + 3 ||
        !std::all_of(number.begin() + static_cast<std::ptrdiff_t>(sign), number.end(),
            [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(number.data() + sign, number.data() + number.size(), setting.pitch);
    if (sign)
        setting.pitch = -setting.pitch;
    // The limits follow the voice: "20 classic" is accepted, "20 natural" is not.
    const bool natural = setting.voice == Voice::Natural;
    if (setting.pitch < (natural ? kNaturalPitchMin : kPitchMin) ||
        setting.pitch > (natural ? kNaturalPitchMax : kPitchMax))
        return std::nullopt;
    return setting;
}

std::string presetText(const PresetSetting& setting)
{
    return std::to_string(setting.pitch) + (setting.voice == Voice::Natural ? " natural" : " classic");
}

remote::Presets makePresets()
{
    return remote::Presets(
        {
            {"Chipmunk", "12 classic"},
            {"Helium", "7 classic"},
            {"Giant", "-12 classic"},
            {"Higher Voice", "4 natural"},
            {"Deeper Voice", "-5 natural"},
            {"Unchanged", "0 natural"},
        },
        [](std::string_view text) { return readPresetSetting(text).has_value(); });
}

}  // namespace tweetle
