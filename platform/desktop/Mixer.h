#pragma once
// Audio mixer services modelled on the original platform's: open a mixer
// device, find a line by component type, find the line's control by type, read
// and write the control's value. Each opened mixer is closed when its handle is
// destroyed; nothing stays open between uses. One real implementation (the ALSA
// mixer of a sound card) and one test double. Not thread-safe: call from one
// thread.

#include <cstdint>
#include <memory>

namespace platform {

using MixerResult = std::uint32_t;
inline constexpr MixerResult MIXERR_OK = 0;
inline constexpr MixerResult MIXERR_ERROR = 1;
inline constexpr MixerResult MIXERR_BADDEVICEID = 2;
inline constexpr MixerResult MIXERR_INVALLINE = 1024;
inline constexpr MixerResult MIXERR_INVALCONTROL = 1025;
inline constexpr MixerResult MIXERR_INVALVALUE = 1026;

inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

struct MixerLine {
    std::uint32_t lineId = 0;
    std::uint32_t componentType = 0;
};

struct MixerControl {
    std::uint32_t controlId = 0;
    std::uint32_t controlType = 0;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
};

// One open mixer device; closed by the destructor.
class MixerHandle {
public:
    virtual ~MixerHandle() = default;
    // The first line of the component type; fills line.lineId.
    virtual MixerResult lineByComponentType(std::uint32_t componentType, MixerLine& line) = 0;
    // The line's first control of the type; fills id and range.
    virtual MixerResult controlByType(std::uint32_t lineId, std::uint32_t controlType, MixerControl& control) = 0;
    // One value, uniform over the channels.
    virtual MixerResult getValue(std::uint32_t controlId, std::uint32_t& value) = 0;
    virtual MixerResult setValue(std::uint32_t controlId, std::uint32_t value) = 0;
};

class MixerService {
public:
    virtual ~MixerService() = default;
    // Null with `error` set when the device does not exist or cannot be opened.
    virtual std::unique_ptr<MixerHandle> open(unsigned device, MixerResult& error) = 0;
};

// The real service. Mixer device n is the ALSA mixer of card n. The
// microphone-source line is the first simple element named like a microphone
// ("Mic" in its name) that has a playback switch, else the first such element
// with any playback part: the path from the microphone to the speakers. Its mute control is that element's playback
// switch, mapped so that 1 (the maximum) means muted, i.e. the switch off.
MixerService& alsaMixer();

}  // namespace platform
