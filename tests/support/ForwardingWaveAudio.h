/*
 * Passes each call, with its arguments and result unchanged, to a wrapped WaveAudio, and keeps no
 * audio state of its own. An override that does not forward hides that call from the wrapped
 * object. Calls the wrapped object makes on itself do not come back through here, so an override
 * sees only what arrives through this wrapper.
 */
#pragma once
// A WaveAudio that hands every call to another one. Tests derive from it and
// override only the calls they watch or change; threading as the wrapped one.

#include "platform/audio/WaveAudio.h"

namespace testsupport {

class ForwardingWaveAudio : public platform::WaveAudio {
public:
    // Only a reference is kept, so the wrapped object must outlive this one.
    explicit ForwardingWaveAudio(platform::WaveAudio& real) : real_(real) { }

    bool serverAnswers() override { return real_.serverAnswers(); }
    // Once handed over, the callback no longer goes through this class; a test that wants to see
    // device changes must wrap it in an override before passing it on.
    void watchDevices(std::function<void()> changed) override { real_.watchDevices(std::move(changed)); }
    unsigned inDeviceCount() override { return real_.inDeviceCount(); }
    platform::MmResult inDeviceCaps(unsigned id, platform::DeviceCaps& caps) override
    {
        return real_.inDeviceCaps(id, caps);
    }
    unsigned outDeviceCount() override { return real_.outDeviceCount(); }
    platform::MmResult outDeviceCaps(unsigned id, platform::DeviceCaps& caps) override
    {
        return real_.outDeviceCaps(id, caps);
    }
    platform::MmResult inQuery(unsigned id, const platform::WaveFormat& f) override { return real_.inQuery(id, f); }
    platform::MmResult outQuery(unsigned id, const platform::WaveFormat& f) override { return real_.outQuery(id, f); }
    // The handle reference goes straight through, so the caller holds the wrapped object's own
    // handle and later calls need no translation.
    platform::MmResult inOpen(platform::HWaveIn& d, unsigned id, const platform::WaveFormat& f, QObject* t) override
    {
        return real_.inOpen(d, id, f, t);
    }
    platform::MmResult inPrepare(platform::HWaveIn d, platform::WaveHeader& h) override
    {
        return real_.inPrepare(d, h);
    }
    platform::MmResult inUnprepare(platform::HWaveIn d, platform::WaveHeader& h) override
    {
        return real_.inUnprepare(d, h);
    }
    platform::MmResult inAddBuffer(platform::HWaveIn d, platform::WaveHeader& h) override
    {
        return real_.inAddBuffer(d, h);
    }
    platform::MmResult inStart(platform::HWaveIn d) override { return real_.inStart(d); }
    platform::MmResult inStop(platform::HWaveIn d) override { return real_.inStop(d); }
    platform::MmResult inReset(platform::HWaveIn d) override { return real_.inReset(d); }
    platform::MmResult inClose(platform::HWaveIn d) override { return real_.inClose(d); }
    platform::MmResult outOpen(platform::HWaveOut& d, unsigned id, const platform::WaveFormat& f, QObject* t) override
    {
        return real_.outOpen(d, id, f, t);
    }
    platform::MmResult outPrepare(platform::HWaveOut d, platform::WaveHeader& h) override
    {
        return real_.outPrepare(d, h);
    }
    platform::MmResult outUnprepare(platform::HWaveOut d, platform::WaveHeader& h) override
    {
        return real_.outUnprepare(d, h);
    }
    // The wrapped object receives the caller's own header, not a copy, so a header keeps its
    // address from prepare through write to unprepare.
    platform::MmResult outWrite(platform::HWaveOut d, platform::WaveHeader& h) override { return real_.outWrite(d, h); }
    platform::MmResult outPause(platform::HWaveOut d) override { return real_.outPause(d); }
    platform::MmResult outRestart(platform::HWaveOut d) override { return real_.outRestart(d); }
    platform::MmResult outReset(platform::HWaveOut d) override { return real_.outReset(d); }
    platform::MmResult outClose(platform::HWaveOut d) override { return real_.outClose(d); }
    std::uint32_t outWaitingBytes(platform::HWaveOut d) override { return real_.outWaitingBytes(d); }
    void setLowDelayBlock(std::uint32_t blockBytes) override { real_.setLowDelayBlock(blockBytes); }

protected:
    // Protected so that an override can still make the real call, before or after its own work.
    platform::WaveAudio& real_;
};

}  // namespace testsupport
