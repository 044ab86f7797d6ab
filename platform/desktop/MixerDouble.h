#pragma once
// Test stand-in for the mixer services: device 0 with an optional microphone
// line and an optional mute control on it; records every operation.

#include "platform/desktop/Mixer.h"

#include <string>
#include <vector>

namespace platform {

class MixerDouble : public MixerService {
public:
    std::unique_ptr<MixerHandle> open(unsigned device, MixerResult& error) override;

    bool hasDevice = true;
    bool hasMicrophoneLine = true;
    bool hasMuteControl = true;
    std::uint32_t value = 0;    // the mute control's value
    std::uint32_t maximum = 1;  // its range maximum

    // "open 0", "line 4099", "control", "get", "set 1", "close", in order.
    std::vector<std::string> log;
    int openHandles = 0;  // handles not yet closed
};

}  // namespace platform
