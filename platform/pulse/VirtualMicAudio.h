#pragma once
// The wave devices with a virtual microphone's feed as one more output. The
// feed has its own id: opening it opens the microphone's null sink, which
// exists only while the VirtualMic is open. The devices that belong to a
// virtual microphone set (the feeds of every program, this program's own
// microphone) are left out of the lists, where they would only make a loop.
//
// Threading and lifetime as the wrapped WaveAudio; `real` and `mic` must
// outlive this object.

#include "platform/pulse/VirtualMic.h"
#include "platform/audio/WaveAudio.h"

#include <string>
#include <vector>

namespace platform {

class VirtualMicAudio final : public WaveAudio {
public:
    // Output id of the feed, beyond any real device count.
    static constexpr unsigned kFeedId = 0x40000000u;

    // `hiddenOutputs` / `hiddenInputs`: device names left out of the lists.
    VirtualMicAudio(WaveAudio& real, VirtualMic& mic, std::vector<std::string> hiddenOutputs,
        std::vector<std::string> hiddenInputs);

    // For a program without device lists: output 0 is the feed.
    void setFeedIsOutputZero(bool on) { feedIsOutputZero_ = on; }

    // The real server's answer; once it answers again after going away, the
    // virtual microphone set that went with it is made anew.
    bool serverAnswers() override;
    void watchDevices(std::function<void()> changed) override { real_.watchDevices(std::move(changed)); }
    unsigned inDeviceCount() override;
    MmResult inDeviceCaps(unsigned id, DeviceCaps& caps) override;
    unsigned outDeviceCount() override;
    MmResult outDeviceCaps(unsigned id, DeviceCaps& caps) override;
    MmResult inQuery(unsigned id, const WaveFormat& format) override;
    MmResult outQuery(unsigned id, const WaveFormat& format) override;
    MmResult inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target) override;
    MmResult inPrepare(HWaveIn device, WaveHeader& header) override { return real_.inPrepare(device, header); }
    MmResult inUnprepare(HWaveIn device, WaveHeader& header) override { return real_.inUnprepare(device, header); }
    MmResult inAddBuffer(HWaveIn device, WaveHeader& header) override { return real_.inAddBuffer(device, header); }
    MmResult inStart(HWaveIn device) override { return real_.inStart(device); }
    MmResult inStop(HWaveIn device) override { return real_.inStop(device); }
    MmResult inReset(HWaveIn device) override { return real_.inReset(device); }
    MmResult inClose(HWaveIn device) override { return real_.inClose(device); }
    MmResult outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target) override;
    MmResult outPrepare(HWaveOut device, WaveHeader& header) override { return real_.outPrepare(device, header); }
    MmResult outUnprepare(HWaveOut device, WaveHeader& header) override { return real_.outUnprepare(device, header); }
    MmResult outWrite(HWaveOut device, WaveHeader& header) override { return real_.outWrite(device, header); }
    MmResult outPause(HWaveOut device) override { return real_.outPause(device); }
    MmResult outRestart(HWaveOut device) override { return real_.outRestart(device); }
    MmResult outReset(HWaveOut device) override { return real_.outReset(device); }
    MmResult outClose(HWaveOut device) override { return real_.outClose(device); }
    std::uint32_t outWaitingBytes(HWaveOut device) override { return real_.outWaitingBytes(device); }
    void setLowDelayBlock(std::uint32_t blockBytes) override { real_.setLowDelayBlock(blockBytes); }

private:
    // Real ids of the listed devices, taken at each count.
    std::vector<unsigned> listed(bool input);
    // The real id for a listed id; false when there is none.
    bool realId(bool input, unsigned id, unsigned& real);
    // The real id for a listed output id, the feed included (made on demand).
    MmResult realOutput(unsigned id, unsigned& real);

    WaveAudio& real_;
    VirtualMic& mic_;
    std::vector<std::string> hiddenOutputs_;
    std::vector<std::string> hiddenInputs_;
    std::vector<unsigned> inputs_;
    std::vector<unsigned> outputs_;
    bool inputsListed_ = false;
    bool outputsListed_ = false;
    bool feedIsOutputZero_ = false;
};

}  // namespace platform
