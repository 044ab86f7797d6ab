/*
 * Presents another WaveAudio with some devices hidden and the microphone's feed reachable as an
 * extra output. A caller's id is a position in inputs_ or outputs_, and the value stored there is
 * the real id. A count takes that table afresh; caps, query and open calls translate through it,
 * so an id keeps its meaning between counts. The feed is in no table: it is searched for by name
 * in the real list at each query or open.
 */
#include "platform/pulse/VirtualMicAudio.h"

#include <algorithm>

namespace platform {

VirtualMicAudio::VirtualMicAudio(
    WaveAudio& real, VirtualMic& mic, std::vector<std::string> hiddenOutputs, std::vector<std::string> hiddenInputs)
    : real_(real), mic_(mic), hiddenOutputs_(std::move(hiddenOutputs)), hiddenInputs_(std::move(hiddenInputs))
{ }

bool VirtualMicAudio::serverAnswers()
{
    if (!real_.serverAnswers())
        return false;
    // Only a set that went with its server is made again; one never made or
    // closed on purpose stays as it is.
    mic_.renew();
    // True even when the renewal failed: the answer is about the server, and the next call tries
    // the set again.
    return true;
}

std::vector<unsigned> VirtualMicAudio::listed(bool input)
{
    const unsigned n = input ? real_.inDeviceCount() : real_.outDeviceCount();
    const std::vector<std::string>& hidden = input ? hiddenInputs_ : hiddenOutputs_;
    // Real outputs A, B, C with B hidden give {0, 2}: the caller sees two devices, and its id 1 is
    // real id 2.
    std::vector<unsigned> ids;
    for (unsigned id = 0; id < n; ++id) {
        DeviceCaps caps;
        const MmResult r = input ? real_.inDeviceCaps(id, caps) : real_.outDeviceCaps(id, caps);
        // A device that cannot be read is listed, so that its error shows where it is used.
        if (r != kNoError || std::find(hidden.begin(), hidden.end(), caps.name) == hidden.end())
            ids.push_back(id);
    }
    (input ? inputsListed_ : outputsListed_) = true;
    return ids;
}

bool VirtualMicAudio::realId(bool input, unsigned id, unsigned& real)
{
    // A caller may use an id without ever counting, so the table is filled here on first use.
    if (!(input ? inputsListed_ : outputsListed_))
        (input ? inputs_ : outputs_) = listed(input);
    const std::vector<unsigned>& ids = input ? inputs_ : outputs_;
    if (id >= ids.size())
        return false;
    real = ids[id];
    return true;
}

unsigned VirtualMicAudio::inDeviceCount()
{
    inputs_ = listed(true);
    return static_cast<unsigned>(inputs_.size());
}

unsigned VirtualMicAudio::outDeviceCount()
{
    outputs_ = listed(false);
    return static_cast<unsigned>(outputs_.size());
}

MmResult VirtualMicAudio::inDeviceCaps(unsigned id, DeviceCaps& caps)
{
    unsigned real = 0;
    return realId(true, id, real) ? real_.inDeviceCaps(real, caps) : kBadDeviceId;
}

MmResult VirtualMicAudio::outDeviceCaps(unsigned id, DeviceCaps& caps)
{
    unsigned real = 0;
    return realId(false, id, real) ? real_.outDeviceCaps(real, caps) : kBadDeviceId;
}

MmResult VirtualMicAudio::inQuery(unsigned id, const WaveFormat& format)
{
    unsigned real = 0;
    return realId(true, id, real) ? real_.inQuery(real, format) : kBadDeviceId;
}

// The handle that comes back is the wrapped object's own, which is why later calls on it pass
// straight through without translation.
MmResult VirtualMicAudio::inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target)
{
    unsigned real = 0;
    return realId(true, id, real) ? real_.inOpen(device, real, format, target) : kBadDeviceId;
}

namespace {

// The real id of the device named `name`, or kBadDeviceId.
MmResult findOutput(WaveAudio& real, const std::string& name, unsigned& id)
{
    // Ids can shift as devices come and go, so the search starts anew at each call; an unreadable
    // device is skipped and the first match wins.
    const unsigned n = real.outDeviceCount();
    for (unsigned i = 0; i < n; ++i) {
        DeviceCaps caps;
        if (real.outDeviceCaps(i, caps) == kNoError && caps.name == name) {
            id = i;
            return kNoError;
        }
    }
    return kBadDeviceId;
}

}  // namespace

MmResult VirtualMicAudio::realOutput(unsigned id, unsigned& real)
{
    // With feedIsOutputZero_ set, 0 and kFeedId both mean the feed, and the first listed output
    // cannot be opened by its id 0.
    if (id == kFeedId || (id == 0 && feedIsOutputZero_)) {
        if (!mic_.isOpen())
            return kBadDeviceId;
        if (const MmResult r = findOutput(real_, mic_.names().sinkName, real))
            return r;
        // The real list now holds the feed; ours is taken afresh at the next use.
        outputsListed_ = false;
        return kNoError;
    }
    return realId(false, id, real) ? kNoError : kBadDeviceId;
}

MmResult VirtualMicAudio::outQuery(unsigned id, const WaveFormat& format)
{
    unsigned real = 0;
    if (const MmResult r = realOutput(id, real))
        return r;
    return real_.outQuery(real, format);
}

MmResult VirtualMicAudio::outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target)
{
    unsigned real = 0;
    if (const MmResult r = realOutput(id, real))
        return r;
    return real_.outOpen(device, real, format, target);
}

}  // namespace platform
