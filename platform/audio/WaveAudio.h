#pragma once
// Waveform-audio device model shared by both programs: devices opened with a
// format, headers prepared and queued, buffers returned filled or played, and
// completion reported to the owning window as a WaveEvent (MM_WIM_DATA /
// MM_WOM_DONE) on the window's thread. All calls are made from the window's
// thread; backends do their I/O elsewhere and hand headers back through
// lock-free queues, so no program logic ever runs on an audio thread.

#include <QEvent>

#include <cstdint>
#include <functional>
#include <string>

class QObject;

namespace platform {

using MmResult = std::uint32_t;

// Result codes; 0 is success.
inline constexpr MmResult kNoError = 0;
inline constexpr MmResult kError = 1;          // unspecified failure
inline constexpr MmResult kBadDeviceId = 2;    // no device with that index
inline constexpr MmResult kAllocated = 4;      // device already open
inline constexpr MmResult kInvalidHandle = 5;  // not an open device
inline constexpr MmResult kNoDriver = 6;       // sound server unreachable
inline constexpr MmResult kNoMemory = 7;
inline constexpr MmResult kInvalidParam = 11;
inline constexpr MmResult kBadFormat = 32;     // format not supported
inline constexpr MmResult kStillPlaying = 33;  // buffers still queued
inline constexpr MmResult kUnprepared = 34;    // header not prepared

// Notification message numbers as the programs know them.
inline constexpr unsigned MM_WOM_DONE = 0x3BD;
inline constexpr unsigned MM_WIM_DATA = 0x3C0;

// Format bits of DeviceCaps::formats: rate 1 = 11025, 2 = 22050, 4 = 44100 Hz;
// M/S = mono/stereo; 08/16 = bits per sample.
inline constexpr std::uint32_t WAVE_FORMAT_1M08 = 0x001;
inline constexpr std::uint32_t WAVE_FORMAT_1S08 = 0x002;
inline constexpr std::uint32_t WAVE_FORMAT_1M16 = 0x004;
inline constexpr std::uint32_t WAVE_FORMAT_1S16 = 0x008;
inline constexpr std::uint32_t WAVE_FORMAT_2M08 = 0x010;
inline constexpr std::uint32_t WAVE_FORMAT_2S08 = 0x020;
inline constexpr std::uint32_t WAVE_FORMAT_2M16 = 0x040;
inline constexpr std::uint32_t WAVE_FORMAT_2S16 = 0x080;
inline constexpr std::uint32_t WAVE_FORMAT_4M08 = 0x100;
inline constexpr std::uint32_t WAVE_FORMAT_4S08 = 0x200;
inline constexpr std::uint32_t WAVE_FORMAT_4M16 = 0x400;
inline constexpr std::uint32_t WAVE_FORMAT_4S16 = 0x800;
inline constexpr std::uint32_t kAllStandardFormats = 0xFFF;

// PCM format record; 18 bytes when serialised (little-endian, in this order).
struct WaveFormat {
    std::uint16_t formatTag = 1;  // PCM
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

// PCM format with blockAlign and avgBytesPerSec derived from the other fields.
inline constexpr WaveFormat pcmFormat(
    std::uint32_t samplesPerSec, std::uint16_t bitsPerSample, std::uint16_t channels = 1)
{
    WaveFormat f;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    f.blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    f.avgBytesPerSec = samplesPerSec * f.blockAlign;
    f.bitsPerSample = bitsPerSample;
    return f;
}

// Header flags.
inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// Buffer header. The program owns it and its data; between prepare and
// unprepare the device may read and write it.
struct WaveHeader {
    char* data = nullptr;
    std::uint32_t bufferLength = 0;   // bytes
    std::uint32_t bytesRecorded = 0;  // bytes filled by the input device
    std::uintptr_t user = 0;
    std::uint32_t flags = 0;
    std::uint32_t loops = 0;
    void* reserved = nullptr;  // backend bookkeeping
};

struct DeviceCaps {
    std::string productName;
    std::uint32_t formats = 0;  // WAVE_FORMAT_* bits
    std::string name = {};      // the backend's own name of the device; empty where it has none
};

// Opaque device handles; null means "none".
struct WaveInDevice;
struct WaveOutDevice;
using HWaveIn = WaveInDevice*;
using HWaveOut = WaveOutDevice*;

// Delivered to the notification target on its thread for each returned buffer.
class WaveEvent : public QEvent {
public:
    WaveEvent(unsigned message, void* device, WaveHeader* header);
    unsigned message() const { return message_; }
    void* device() const { return device_; }
    WaveHeader* header() const { return header_; }
    // QEvent types used for MM_WIM_DATA and MM_WOM_DONE.
    static QEvent::Type typeFor(unsigned message);

private:
    unsigned message_;
    void* device_;
    WaveHeader* header_;
};

// The device services. One real backend (the desktop sound server) and one
// test double implement it. Not thread-safe: call from the window's thread.
class WaveAudio {
public:
    virtual ~WaveAudio() = default;

    // Whether the sound server answers now. Never waits: where asking takes
    // a round trip, a call begins it and a later call tells the answer. A
    // loop whose devices went away asks this before it opens them again.
    virtual bool serverAnswers() = 0;
    // `changed` runs on the window's thread after a device came or went or a
    // default device changed, as the server tells; an empty one ends the
    // calls. A backend that cannot tell never calls it.
    virtual void watchDevices(std::function<void()> changed) = 0;

    virtual unsigned inDeviceCount() = 0;
    virtual MmResult inDeviceCaps(unsigned id, DeviceCaps& caps) = 0;
    virtual unsigned outDeviceCount() = 0;
    virtual MmResult outDeviceCaps(unsigned id, DeviceCaps& caps) = 0;

    // Ask whether a device accepts a format, opening nothing.
    virtual MmResult inQuery(unsigned id, const WaveFormat& format) = 0;
    virtual MmResult outQuery(unsigned id, const WaveFormat& format) = 0;

    // Open with completions posted to `target` as WaveEvents.
    virtual MmResult inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target) = 0;
    virtual MmResult inPrepare(HWaveIn device, WaveHeader& header) = 0;
    virtual MmResult inUnprepare(HWaveIn device, WaveHeader& header) = 0;
    virtual MmResult inAddBuffer(HWaveIn device, WaveHeader& header) = 0;
    virtual MmResult inStart(HWaveIn device) = 0;
    // The buffer being filled comes back at once with its recorded length.
    virtual MmResult inStop(HWaveIn device) = 0;
    // Every queued buffer comes back at once, in queue order.
    virtual MmResult inReset(HWaveIn device) = 0;
    virtual MmResult inClose(HWaveIn device) = 0;

    virtual MmResult outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target) = 0;
    virtual MmResult outPrepare(HWaveOut device, WaveHeader& header) = 0;
    virtual MmResult outUnprepare(HWaveOut device, WaveHeader& header) = 0;
    virtual MmResult outWrite(HWaveOut device, WaveHeader& header) = 0;
    virtual MmResult outPause(HWaveOut device) = 0;
    virtual MmResult outRestart(HWaveOut device) = 0;
    virtual MmResult outReset(HWaveOut device) = 0;
    virtual MmResult outClose(HWaveOut device) = 0;
    // Bytes written to an output that it has not taken in yet: what it can
    // still play before it runs dry. Buffers that came back count as taken,
    // and so does an unknown or closed handle. 0 once after the output ran
    // dry (played silence for want of sound) since the last call.
    virtual std::uint32_t outWaitingBytes(HWaveOut device) = 0;

    // Devices opened from now on serve a loop of `blockBytes`-byte blocks that
    // wants little delay: they hand over and ask for about one block at a time
    // and hold less sound ahead. 0 (the start) gives the usual buffering again.
    // A backend without that choice ignores it.
    virtual void setLowDelayBlock(std::uint32_t blockBytes) { static_cast<void>(blockBytes); }
};

// Readable text for a result code.
const char* errorText(MmResult result);

// True for a format every backend accepts: PCM, 1 or 2 channels, 8 or 16 bits,
// 1..192000 Hz, with blockAlign and avgBytesPerSec consistent with the rest.
bool isSupportedPcm(const WaveFormat& format);

}  // namespace platform
