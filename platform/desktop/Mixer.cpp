/*
 * Switches a sound card's microphone playback path on and off through ALSA's simple mixer. Opening
 * a device loads its elements into a handle; the caller then finds the microphone line, asks for
 * that line's mute control, and reads or writes the control by its id. Line and control ids are
 * built from positions in the handle's element list, so they hold only for the handle that gave
 * them. Destroying the handle closes the mixer.
 */
#include "platform/desktop/Mixer.h"

#include "platform/log/Log.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

namespace {

// Only one mute control per line exists here, so a fixed id is enough; line
// ids are indexes into the element list of this opening.
constexpr std::uint32_t kMuteControlIdBit = 0x80000000U;

bool isMicrophoneElement(snd_mixer_elem_t* elem)
{
    const std::string name = snd_mixer_selem_get_name(elem);
    // A name match is not enough: an element that can only capture has no part in the path to the
    // speakers and is passed over.
    return name.find("Mic") != std::string::npos &&
           (snd_mixer_selem_has_playback_switch(elem) != 0 || snd_mixer_selem_has_playback_volume(elem) != 0);
}

// A missing card is an expected answer here, not something to print.
void quietAlsa(const char*, int, const char*, int, const char*, ...)
{ }

// Silences ALSA's error printing for as long as the object lives. The handler belongs to the whole
// library, not to one mixer, and the destructor puts ALSA's default handler back.
class QuietAlsaErrors {
public:
    QuietAlsaErrors() { snd_lib_error_set_handler(&quietAlsa); }
    ~QuietAlsaErrors() { snd_lib_error_set_handler(nullptr); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;
};

class AlsaMixerHandle final : public MixerHandle {
public:
    // Takes ownership of the loaded mixer. The list is filled once and never reordered, because
    // line ids are indexes into it.
    explicit AlsaMixerHandle(snd_mixer_t* mixer) : mixer_(mixer)
    {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e != nullptr; e = snd_mixer_elem_next(e)) {
            if (snd_mixer_selem_is_active(e) != 0) {
                elems_.push_back(e);
            }
        }
    }

    ~AlsaMixerHandle() override { snd_mixer_close(mixer_); }

    AlsaMixerHandle(const AlsaMixerHandle&) = delete;
    AlsaMixerHandle& operator=(const AlsaMixerHandle&) = delete;

    // The second pass accepts a microphone element without a switch. Such a line is found, but
    // controlByType then reports that it has no mute control.
    MixerResult lineByComponentType(std::uint32_t componentType, MixerLine& line) override
    {
        if (componentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            return MIXERR_INVALLINE;
        }
        // Boost and similar elements come first in ALSA's order but carry no
        // switch: prefer the first microphone element that has one.
        for (const bool needSwitch : {true, false}) {
            for (std::size_t i = 0; i < elems_.size(); ++i) {
                if (isMicrophoneElement(elems_[i]) &&
                    (!needSwitch || snd_mixer_selem_has_playback_switch(elems_[i]) != 0)) {
                    line.lineId = static_cast<std::uint32_t>(i);
                    line.componentType = componentType;
                    return MIXERR_OK;
                }
            }
        }
        return MIXERR_INVALLINE;
    }

    MixerResult controlByType(std::uint32_t lineId, std::uint32_t controlType, MixerControl& control) override
    {
        if (lineId >= elems_.size()) {
            return MIXERR_INVALLINE;
        }
        if (controlType != MIXERCONTROL_CONTROLTYPE_MUTE || snd_mixer_selem_has_playback_switch(elems_[lineId]) == 0) {
            return MIXERR_INVALCONTROL;
        }
        control.controlId = kMuteControlIdBit | lineId;
        control.controlType = controlType;
        control.minimum = 0;
        control.maximum = 1;
        return MIXERR_OK;
    }

    MixerResult getValue(std::uint32_t controlId, std::uint32_t& value) override
    {
        snd_mixer_elem_t* elem = switchOf(controlId);
        if (elem == nullptr) {
            return MIXERR_INVALCONTROL;
        }
        // One value for all channels: the first channel's.
        int on = 0;
        if (const int rc = snd_mixer_selem_get_playback_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &on); rc < 0) {
            log::failure(log::kMixer, std::string("cannot read the switch of ") + snd_mixer_selem_get_name(elem),
                snd_strerror(rc));
            return MIXERR_ERROR;
        }
        // ALSA's switch tells whether sound passes, the control whether it is muted, so the value
        // is inverted: switch 1 reads as 0, switch 0 as 1.
        value = on != 0 ? 0U : 1U;
        return MIXERR_OK;
    }

    MixerResult setValue(std::uint32_t controlId, std::uint32_t value) override
    {
        snd_mixer_elem_t* elem = switchOf(controlId);
        if (elem == nullptr) {
            return MIXERR_INVALCONTROL;
        }
        if (value > 1) {
            return MIXERR_INVALVALUE;
        }
        // Inverted as in getValue, and set on all channels so that reading the first one speaks
        // for the rest: value 1 turns every channel off.
        if (const int rc = snd_mixer_selem_set_playback_switch_all(elem, value == 0 ? 1 : 0); rc < 0) {
            log::failure(log::kMixer, std::string("cannot set the switch of ") + snd_mixer_selem_get_name(elem),
                snd_strerror(rc));
            return MIXERR_ERROR;
        }
        return MIXERR_OK;
    }

private:
    // Turns a control id back into its element. A plain line id lacks the high bit and gives null,
    // as does an index past the list or an element without a switch.
    snd_mixer_elem_t* switchOf(std::uint32_t controlId) const
    {
        const std::uint32_t index = controlId & ~kMuteControlIdBit;
        if ((controlId & kMuteControlIdBit) == 0 || index >= elems_.size() ||
            snd_mixer_selem_has_playback_switch(elems_[index]) == 0) {
            return nullptr;
        }
        return elems_[index];
    }

    snd_mixer_t* mixer_;
    std::vector<snd_mixer_elem_t*> elems_;
};

class AlsaMixer final : public MixerService {
public:
    std::unique_ptr<MixerHandle> open(unsigned device, MixerResult& error) override
    {
        const std::string card = "hw:" + std::to_string(device);
        const QuietAlsaErrors quiet;
        snd_mixer_t* mixer = nullptr;
        if (const int rc = snd_mixer_open(&mixer, 0); rc < 0) {
            log::failure(log::kMixer, "cannot open a mixer", snd_strerror(rc));
            error = MIXERR_ERROR;
            return nullptr;
        }
        // Attach, register and load must run in this order. Each runs only if the one before
        // succeeded, so rc keeps the first error.
        int rc = snd_mixer_attach(mixer, card.c_str());
        if (rc >= 0) {
            rc = snd_mixer_selem_register(mixer, nullptr, nullptr);
        }
        if (rc >= 0) {
            rc = snd_mixer_load(mixer);
        }
        if (rc < 0) {
            // No such card is an ordinary answer (a machine without one).
            if (rc != -ENOENT && rc != -ENODEV) {
                log::failure(log::kMixer, "cannot open the mixer of " + card, snd_strerror(rc));
            }
            // No handle owns the mixer yet, so it must be closed here. Every failure from attach
            // onwards is reported as a bad device id, logged or not.
            snd_mixer_close(mixer);
            error = MIXERR_BADDEVICEID;
            return nullptr;
        }
        error = MIXERR_OK;
        return std::make_unique<AlsaMixerHandle>(mixer);
    }
};

}  // namespace

MixerService& alsaMixer()
{
    static AlsaMixer service;
    return service;
}

}  // namespace platform
