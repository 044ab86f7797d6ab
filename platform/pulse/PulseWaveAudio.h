#pragma once
// WaveAudio on the desktop sound server through libpulse (PulseAudio, or
// PipeWire through pipewire-pulse).
//
// Devices: inputs are the server's sources without the monitors of sinks,
// outputs its sinks; the default device is device 0, the others follow in the
// server's order. The product name is the device's description. The server
// converts any format, so every device offers every standard format.
//
// Streams use small buffers: play streams keep about 20 ms queued on the
// server, record streams deliver about every 5 ms; for a low-delay loop
// (setLowDelayBlock) record streams deliver each block, play streams ask for
// a block at a time and keep lowDelayPlayLatencyMs queued. A play stream starts with
// silence (128 for unsigned 8-bit) and fills any gap between buffers with
// silence, so it never clicks when it starts or runs dry; after running dry
// it lets data resume only after a further 10 ms of silence, a margin against
// the next buffer arriving late (startMarginMs before a stream's first data). A play buffer is done once the server has
// played it: its last byte has left the stream's server-side buffer (at most
// one server buffer, ~20 ms, after it was copied into it).
//
// Threading: create (after the QCoreApplication), use and destroy on the
// window's thread, which must run a Qt event loop. libpulse's own thread copies samples between the queued
// buffers and the streams; buffers pass between the two threads through
// lock-free single-producer/single-consumer queues, and completions wake the
// window's thread through an eventfd, where they are posted as WaveEvents.
// Nothing on the audio thread allocates or waits for the window's thread.
// Control calls (open, start, stop, pause, reset, close) briefly take
// libpulse's mainloop lock; adding and writing buffers does not.
//
// If the server stops or a device disappears, each open device returns every
// queued buffer through the done notifications and refuses new buffers with
// kNoDriver; unprepare, reset and close keep working, so a two-stage close
// still finishes. serverAnswers() tells, without waiting, when a server is
// back; a later open or enumeration reconnects. Destroying the
// object closes every device; buffers still queued then are not returned.

#include "platform/audio/WaveAudio.h"
#include "platform/pulse/PulseOptions.h"

#include <memory>

namespace platform {

namespace detail {
struct PulseWaveAudioImpl;
}

class PulseWaveAudio final : public WaveAudio {
public:
    using Options = PulseOptions;

    PulseWaveAudio();
    explicit PulseWaveAudio(Options options);
    ~PulseWaveAudio() override;
    PulseWaveAudio(const PulseWaveAudio&) = delete;
    PulseWaveAudio& operator=(const PulseWaveAudio&) = delete;

    // Enumerations ask the server afresh; the caps calls and open use the list
    // of the last count call (taken on demand when there was none yet).
    // Begins a connection in the background when the last one failed.
    bool serverAnswers() override;
    // Subscribes to the server's device events (connecting now when there is
    // no connection yet, and again on each new connection).
    void watchDevices(std::function<void()> changed) override;
    unsigned inDeviceCount() override;
    MmResult inDeviceCaps(unsigned id, DeviceCaps& caps) override;
    unsigned outDeviceCount() override;
    MmResult outDeviceCaps(unsigned id, DeviceCaps& caps) override;
    MmResult inQuery(unsigned id, const WaveFormat& format) override;
    MmResult outQuery(unsigned id, const WaveFormat& format) override;
    MmResult inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target) override;
    MmResult inPrepare(HWaveIn device, WaveHeader& header) override;
    MmResult inUnprepare(HWaveIn device, WaveHeader& header) override;
    MmResult inAddBuffer(HWaveIn device, WaveHeader& header) override;
    MmResult inStart(HWaveIn device) override;
    MmResult inStop(HWaveIn device) override;
    MmResult inReset(HWaveIn device) override;
    MmResult inClose(HWaveIn device) override;
    MmResult outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target) override;
    MmResult outPrepare(HWaveOut device, WaveHeader& header) override;
    MmResult outUnprepare(HWaveOut device, WaveHeader& header) override;
    MmResult outWrite(HWaveOut device, WaveHeader& header) override;
    MmResult outPause(HWaveOut device) override;
    MmResult outRestart(HWaveOut device) override;
    MmResult outReset(HWaveOut device) override;
    MmResult outClose(HWaveOut device) override;
    std::uint32_t outWaitingBytes(HWaveOut device) override;
    void setLowDelayBlock(std::uint32_t blockBytes) override;

    static constexpr unsigned kMaxQueued = kPulseMaxQueued;

private:
    std::unique_ptr<detail::PulseWaveAudioImpl> impl_;
};

// The real devices of this desktop.
std::unique_ptr<WaveAudio> createSystemWaveAudio();

}  // namespace platform
