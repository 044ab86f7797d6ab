#pragma once
// harmonette's presets: the four slider positions and check boxes, kept as
// "P1T P2T P3T P4T" (each position 50 ... 150 and + ticked or - not, e.g.
// "80+ 90+ 110- 100-") in the settings file under SOFTWARE\VELDRIN\HARMONETTE,
// value Presets (the sliders' own key keeps only its four values). Plain C++.

#include "remote/Presets.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace chorus {

inline constexpr char kPresetsKey[] = "SOFTWARE\\VELDRIN\\HARMONETTE";

struct PresetSetting {
    std::array<int, 4> positions{100, 100, 100, 100};
    std::array<bool, 4> ticked{};
    bool operator==(const PresetSetting&) const = default;
};

// Nothing when `text` is not four such entries.
std::optional<PresetSetting> readPresetSetting(std::string_view text);
std::string presetText(const PresetSetting& setting);

// The built-in presets and none of the user's yet.
remote::Presets makePresets();

}  // namespace chorus
