/*
 * Plays a mixer with one device in memory, so that tests can steer the answers and read back what
 * was asked. The handles hold no state of their own: they read the public fields of the
 * MixerDouble that opened them, write its value, and append to its log. A field changed while a
 * handle is open therefore affects its next call.
 */
#include "platform/desktop/MixerDouble.h"

namespace platform {

namespace {

// The two ids differ, so a line id passed where a control id is expected, or the reverse, is
// refused.
constexpr std::uint32_t kLineId = 7;
constexpr std::uint32_t kControlId = 42;

class HandleDouble final : public MixerHandle {
public:
    // Keeps a reference, so the MixerDouble must outlive its handles. The count rises here and
    // falls in the destructor, and is 0 when every handle is closed.
    explicit HandleDouble(MixerDouble& mixer) : mixer_(mixer) { ++mixer_.openHandles; }

    ~HandleDouble() override
    {
        --mixer_.openHandles;
        mixer_.log.push_back("close");
    }

    HandleDouble(const HandleDouble&) = delete;
    HandleDouble& operator=(const HandleDouble&) = delete;

    MixerResult lineByComponentType(std::uint32_t componentType, MixerLine& line) override
    {
        // Logged before the checks, here and in the other calls, so refused requests show up in
        // the log too.
        mixer_.log.push_back("line " + std::to_string(componentType));
        if (!mixer_.hasMicrophoneLine || componentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            return MIXERR_INVALLINE;
        }
        line.lineId = kLineId;
        line.componentType = componentType;
        return MIXERR_OK;
    }

    MixerResult controlByType(std::uint32_t lineId, std::uint32_t controlType, MixerControl& control) override
    {
        mixer_.log.push_back("control");
        if (lineId != kLineId) {
            return MIXERR_INVALLINE;
        }
        if (!mixer_.hasMuteControl || controlType != MIXERCONTROL_CONTROLTYPE_MUTE) {
            return MIXERR_INVALCONTROL;
        }
        control.controlId = kControlId;
        control.controlType = controlType;
        control.minimum = 0;
        control.maximum = mixer_.maximum;
        return MIXERR_OK;
    }

    MixerResult getValue(std::uint32_t controlId, std::uint32_t& value) override
    {
        mixer_.log.push_back("get");
        if (controlId != kControlId) {
            return MIXERR_INVALCONTROL;
        }
        value = mixer_.value;
        return MIXERR_OK;
    }

    MixerResult setValue(std::uint32_t controlId, std::uint32_t value) override
    {
        mixer_.log.push_back("set " + std::to_string(value));
        if (controlId != kControlId) {
            return MIXERR_INVALCONTROL;
        }
        mixer_.value = value;
        return MIXERR_OK;
    }

private:
    MixerDouble& mixer_;
};

}  // namespace

std::unique_ptr<MixerHandle> MixerDouble::open(unsigned device, MixerResult& error)
{
    log.push_back("open " + std::to_string(device));
    // A refused open is logged but creates no handle, so no "close" follows it.
    if (!hasDevice || device != 0) {
        error = MIXERR_BADDEVICEID;
        return nullptr;
    }
    error = MIXERR_OK;
    return std::make_unique<HandleDouble>(*this);
}

}  // namespace platform
