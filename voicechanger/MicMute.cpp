/*
 * Mutes the microphone through the platform mixer and later undoes it, with two globals carrying
 * the old and the written value between the steps. Reading and writing each look up the mute
 * control afresh, so no mixer handle outlives a call. Muting has to come first, since restoring
 * compares the switch with what was written.
 */
#include "voicechanger/MicMute.h"

#include "platform/desktop/Mixer.h"

namespace tweetle {

std::uint32_t savedMute = 0;
std::uint32_t writtenMute = 0;

namespace {

platform::MixerService* testService = nullptr;

platform::MixerService& service()
{
    return testService != nullptr ? *testService : platform::alsaMixer();
}

// Steps shared by reading and writing: open mixer 0, find the microphone line
// and its mute control. The mixer closes when the handle goes.
struct MuteControl {
    std::unique_ptr<platform::MixerHandle> mixer;
    platform::MixerControl control;
};

std::optional<MuteControl> findMuteControl()
{
    platform::MixerResult error = platform::MIXERR_OK;
    MuteControl found;
    found.mixer = service().open(0, error);
    if (!found.mixer) {
        return std::nullopt;
    }
    platform::MixerLine line;
    // The second lookup needs the line id filled in by the first, so their order matters.
    if (found.mixer->lineByComponentType(platform::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, line) !=
            platform::MIXERR_OK ||
        found.mixer->controlByType(line.lineId, platform::MIXERCONTROL_CONTROLTYPE_MUTE, found.control) !=
            platform::MIXERR_OK) {
        return std::nullopt;
    }
    return found;
}

}  // namespace

std::optional<MuteReading> readMicMute()
{
    auto mute = findMuteControl();
    if (!mute) {
        return std::nullopt;
    }
    MuteReading reading;
    if (mute->mixer->getValue(mute->control.controlId, reading.value) != platform::MIXERR_OK) {
        return std::nullopt;
    }
    reading.maximum = mute->control.maximum;
    return reading;
}

void writeMicMute(std::uint32_t value)
{
    if (auto mute = findMuteControl()) {
        static_cast<void>(mute->mixer->setValue(mute->control.controlId, value));
    }
}

void muteMicAtStart()
{
    const auto reading = readMicMute();
    if (!reading) {
        return;
    }
    savedMute = reading->value;
    writtenMute = reading->maximum;
    writeMicMute(writtenMute);
}

void restoreMicAtEnd()
{
    const auto reading = readMicMute();
    // Found at 0 with maximum 1, the switch still reads 1 here and gets 0 back. If no muting took
    // place, both globals are 0 and a match only writes 0 over 0.
    if (reading && reading->value == writtenMute) {
        writeMicMute(savedMute);
    }
}

void setMixerService(platform::MixerService* service)
{
    testService = service;
}

}  // namespace tweetle
