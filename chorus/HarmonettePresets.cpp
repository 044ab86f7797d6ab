/*
 * Turns four slider positions and ticks into one line of text and back, and supplies the built-in
 * presets. makePresets hands over readPresetSetting as the test for preset text, so both use one
 * grammar.
 */
#include "chorus/HarmonettePresets.h"

#include "chorus/CommandLine.h"

#include <algorithm>
#include <charconv>

namespace chorus {

std::optional<PresetSetting> readPresetSetting(std::string_view text)
{
    PresetSetting setting;
    std::size_t at = 0;
    for (std::size_t n = 0; n < 4; ++n) {
        // The fourth entry runs to the end of the text, so a fifth entry or a trailing space makes
        // it too long or leaves it without its sign.
        const std::size_t end = n < 3 ? text.find(' ', at) : text.size();
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        // Two or three digits and a sign: "80+" and "100-" fit, "5+" does not.
        if (entry.size() < 3 || entry.size() > 4 || (entry.back() != '+' && entry.back() != '-'))
            return std::nullopt;
        const std::string_view number = entry.substr(0, entry.size() - 1);
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // The result needs no check: two or three digits always parse and fit an int.
        std::from_chars(number.data(), number.data() + number.size(), setting.positions[n]);
        if (setting.positions[n] < kVoiceMin || setting.positions[n] > kVoiceMax)
            return std::nullopt;
        setting.ticked[n] = entry.back() == '+';
    }
    return setting;
}

std::string presetText(const PresetSetting& setting)
{
    std::string text;
    for (std::size_t n = 0; n < 4; ++n) {
        if (n > 0)
            text += ' ';
        // Writes positions as they are; one outside 50 ... 150 would not read back.
        text += std::to_string(setting.positions[n]) + (setting.ticked[n] ? '+' : '-');
    }
    return text;
}

remote::Presets makePresets()
{
    // A position below 100 raises its voice: 79 a major third, 67 a fifth, 50 an octave.
    return remote::Presets(
        {
            {"Choir", "80+ 90+ 110+ 120+"},
            {"Major Chord", "79+ 67+ 50+ 100-"},
            {"Octave Up", "50+ 100- 100- 100-"},
            {"Fifth Down", "150+ 100- 100- 100-"},
            {"Plain Voice", "100- 100- 100- 100-"},
        },
        [](std::string_view text) { return readPresetSetting(text).has_value(); });
}

}  // namespace chorus
