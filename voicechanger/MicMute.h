#pragma once
// Mute switch of the first microphone line of mixer device 0: muted while the
// audio loop runs, put back at exit unless someone changed it meanwhile. Every
// operation opens and closes the mixer; nothing is reported on failure. Call
// from the window's thread.

#include <cstdint>
#include <optional>

namespace platform {
class MixerService;
}

namespace tweetle {

struct MuteReading {
    std::uint32_t value = 0;    // current mute value
    std::uint32_t maximum = 0;  // range maximum: the "muted" value
};

// The value found when the audio loop started, and the value written then.
extern std::uint32_t savedMute;
extern std::uint32_t writtenMute;

// Nothing when there is no mixer, no microphone line or no mute control.
std::optional<MuteReading> readMicMute();
void writeMicMute(std::uint32_t value);

// Start rule (audio loop start, after both devices opened): remember the
// current value in savedMute and write the maximum, kept in writtenMute.
// Does nothing when the switch cannot be read.
void muteMicAtStart();

// End rule (first step of window destruction): when the switch still holds
// writtenMute, write savedMute back; otherwise leave it.
void restoreMicAtEnd();

// Replaces the mixer service for tests; null restores the real one.
void setMixerService(platform::MixerService* service);

}  // namespace tweetle
