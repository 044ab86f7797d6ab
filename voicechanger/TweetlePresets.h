#pragma once
// tweetle's presets: a pitch and a voice, kept as "PITCH VOICE" ("12
// classic", "-5 natural") in the settings file under SOFTWARE\VELDRIN\TWEETLE,
// value Presets. Plain C++.

#include "voicechanger/PitchEngine.h"

#include "remote/Presets.h"

#include <optional>
#include <string>
#include <string_view>

namespace tweetle {

inline constexpr char kPresetsKey[] = "SOFTWARE\\VELDRIN\\TWEETLE";

struct PresetSetting {
    int pitch = 0;  // semitones, within the voice's range
    Voice voice = Voice::Classic;
    bool operator==(const PresetSetting&) const = default;
};

// "PITCH VOICE" read back; nothing when it is not such, or the pitch is
// outside the voice's range.
std::optional<PresetSetting> readPresetSetting(std::string_view text);
std::string presetText(const PresetSetting& setting);

// The built-in presets and none of the user's yet.
remote::Presets makePresets();

}  // namespace tweetle
