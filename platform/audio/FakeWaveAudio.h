#pragma once
// Test double of the waveform-audio services. Nothing records or plays by
// itself: the test fills record buffers, completes play buffers and makes any
// call fail with a chosen code, step by step and deterministically.
//
// Completions are posted to the target given at open as WaveEvents, exactly as
// the real backend does, so a test delivers them with
// QCoreApplication::sendPostedEvents() (or processEvents()). Each completion
// is also logged in completions(), also when the target is null.
//
// Device semantics (shared with the real backend):
// - Record buffers fill and come back in queue order, only while started.
// - Play buffers come back in write order; pause holds them until restart.
// - inStop returns the buffer being filled (one holding at least one recorded
//   byte) at once with its partial length; empty buffers stay queued and
//   recording waits for inStart.
// - inReset / outReset return every queued buffer at once, in queue order
//   (record buffers with what they hold). inReset also stops recording;
//   outReset keeps the pause state.
// - Closing with buffers queued gives kStillPlaying; any call on a closed or
//   unknown handle gives kInvalidHandle; opening a device index that is
//   already open gives kAllocated; an unknown index kBadDeviceId; a format
//   outside isSupportedPcm kBadFormat.
// - A header must be prepared for the device it is queued on (kUnprepared),
//   may not be queued twice or unprepared while queued (kStillPlaying).
//
// Not thread-safe: use from the test's (window's) thread.

#include "platform/audio/WaveAudio.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace platform {

class FakeWaveAudio final : public WaveAudio {
public:
    enum class Call {
        InQuery,
        InOpen,
        InPrepare,
        InUnprepare,
        InAddBuffer,
        InStart,
        InStop,
        InReset,
        InClose,
        OutQuery,
        OutOpen,
        OutPrepare,
        OutUnprepare,
        OutWrite,
        OutPause,
        OutRestart,
        OutReset,
        OutClose,
    };
    static constexpr std::size_t kCallKinds = static_cast<std::size_t>(Call::OutClose) + 1;
    static constexpr unsigned kForever = ~0u;

    // One open device as the test sees it.
    struct Device {
        bool input = false;
        unsigned id = 0;
        WaveFormat format;
        QObject* target = nullptr;
        bool open = true;
        bool running = false;             // input: started; output: not paused
        bool lost = false;                // loseDevices() was called while it was open
        std::uint32_t lowDelayBlock = 0;  // setLowDelayBlock in force at its open
        std::deque<WaveHeader*> queue;    // oldest first
        std::vector<char> played;         // bytes of every completed play buffer
    };

    struct Completion {
        unsigned message;
        void* device;
        WaveHeader* header;
        std::uint32_t bytesRecorded;  // at completion (record buffers)
    };

    // One input "Fake Microphone" and one output "Fake Speaker", both offering
    // every standard format.
    FakeWaveAudio();
    ~FakeWaveAudio() override;

    void setInDevices(std::vector<DeviceCaps> devices);
    void setOutDevices(std::vector<DeviceCaps> devices);

    // After `skip` further calls of `call` that behave normally, the next
    // `count` calls return `result` and change nothing (kForever: every one).
    // A new rule for the same call replaces the old one.
    void failCall(Call call, MmResult result, unsigned skip = 0, unsigned count = 1);
    void clearFailures();
    // Calls made so far of that kind, refused ones included.
    unsigned callCount(Call call) const;

    // The device behind a handle; null handle: the input (output) device opened
    // last, open or closed. Null when there is none.
    const Device* in(HWaveIn device = nullptr) const;
    const Device* out(HWaveOut device = nullptr) const;

    // Records `bytes` of `data` into the queued buffers in order, as a running
    // device does: every buffer that becomes full comes back. Only while
    // started; returns the bytes taken (the rest is lost, as on a device with
    // no buffer queued).
    std::size_t record(const void* data, std::size_t bytes, HWaveIn device = nullptr);
    // Completes the oldest queued record buffer holding `bytes` bytes of `data`
    // (at most its length) as its recorded length, started or not. False when
    // no buffer is queued or `bytes` is too large.
    bool completeRecord(const void* data, std::uint32_t bytes, HWaveIn device = nullptr);
    // Completes the oldest queued play buffer as played and appends its bytes to
    // Device::played. False when none is queued or the device is paused.
    bool completePlay(HWaveOut device = nullptr);
    // Completes play buffers until none is left or the device is paused.
    unsigned completeAllPlay(HWaveOut device = nullptr);
    // The sound server goes away: every open device returns its queued buffers
    // in order, and from then on refuses buffers, start and restart with
    // kNoDriver. Reset, unprepare and close keep working. Until
    // restoreServer(), serverAnswers() is false, the device lists are empty
    // and queries and opens give kNoDriver.
    void loseDevices();
    // A server answers again, with the device lists as they were set; devices
    // lost before stay lost, new opens work.
    void restoreServer();
    // One open device goes away (unplugged) while the server stays: it
    // returns its buffers and refuses new ones as after loseDevices().
    void loseDevice(const void* handle);
    // Tells the watcher that devices changed (set the lists first), as the
    // real backend does on the window's thread.
    void announceDevices();
    // Calls of serverAnswers() so far.
    unsigned serverAsks() const { return serverAsks_; }

    const std::vector<Completion>& completions() const { return completions_; }

    bool serverAnswers() override;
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
    // A buffer is taken in when it completes.
    std::uint32_t outWaitingBytes(HWaveOut device) override;
    void setLowDelayBlock(std::uint32_t blockBytes) override { lowDelayBlock_ = blockBytes; }

private:
    struct Rule {
        unsigned skip = 0;
        unsigned count = 0;
        MmResult result = kNoError;
    };

    // Counts the call and returns the injected result, or kNoError.
    MmResult injected(Call call);
    Device* find(const void* handle, bool input) const;
    Device* lastOpened(bool input) const;
    MmResult query(const std::vector<DeviceCaps>& list, unsigned id, const WaveFormat& format) const;
    MmResult open(void*& handle, bool input, unsigned id, const WaveFormat& format, QObject* target);
    MmResult queueBuffer(Device* d, WaveHeader& header);
    void complete(Device& d, WaveHeader* header);
    void returnAll(Device& d);
    // Starts recording or ends a pause; refused once the server is lost.
    MmResult run(Device* d);
    MmResult close(Device* d);

    std::vector<DeviceCaps> inDevices_;
    std::vector<DeviceCaps> outDevices_;
    std::array<Rule, kCallKinds> rules_{};
    std::array<unsigned, kCallKinds> calls_{};
    // Never shrinks, so a handle is never reused for another device.
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<Completion> completions_;
    std::uint32_t lowDelayBlock_ = 0;
    bool serverGone_ = false;
    std::function<void()> devicesChanged_;
    unsigned serverAsks_ = 0;
};

}  // namespace platform
