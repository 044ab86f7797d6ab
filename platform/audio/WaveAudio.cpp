/*
 * Supplies what users of the audio interface share: the Qt event that reports a returned buffer,
 * readable texts for result codes, and the test for acceptable PCM formats. The event only carries
 * the device and header pointers and does not own them.
 */
#include "platform/audio/WaveAudio.h"

namespace platform {

WaveEvent::WaveEvent(unsigned message, void* device, WaveHeader* header)
    : QEvent(typeFor(message)), message_(message), device_(device), header_(header)
{ }

// Both types are registered on the first call, whichever message it is for. Receivers must compare
// against this function's result, as the numbers are assigned at run time.
QEvent::Type WaveEvent::typeFor(unsigned message)
{
    // Registered once; the numbers stay fixed for the life of the process.
    static const auto wimData = static_cast<QEvent::Type>(QEvent::registerEventType());
    static const auto womDone = static_cast<QEvent::Type>(QEvent::registerEventType());
    switch (message) {
    case MM_WIM_DATA:
        return wimData;
    case MM_WOM_DONE:
        return womDone;
    default:
        return QEvent::None;
    }
}

// Returns string literals, so the caller must not free them.
const char* errorText(MmResult result)
{
    switch (result) {
    case kNoError:
        return "The command completed successfully.";
    case kError:
        return "An unspecified error occurred.";
    case kBadDeviceId:
        return "There is no audio device with that number.";
    case kAllocated:
        return "The audio device is already open.";
    case kInvalidHandle:
        return "The device handle is not an open audio device.";
    case kNoDriver:
        return "The sound server cannot be reached.";
    case kNoMemory:
        return "Not enough memory, or too many buffers queued.";
    case kInvalidParam:
        return "An invalid parameter was passed.";
    case kBadFormat:
        return "The audio format is not supported.";
    case kStillPlaying:
        return "Buffers are still queued on the device.";
    case kUnprepared:
        return "The buffer header has not been prepared for this device.";
    default:
        return "Unknown error code.";
    }
}

bool isSupportedPcm(const WaveFormat& f)
{
    if (f.formatTag != 1 || (f.channels != 1 && f.channels != 2))
        return false;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16)
        return false;
    if (f.samplesPerSec == 0 || f.samplesPerSec > 192000)
        return false;
    // The derived fields must agree with the basic ones: 16-bit stereo at 44100 Hz needs
    // blockAlign 2 * 2 = 4 and avgBytesPerSec 176400. The rate limit above keeps the product at
    // 768000 or less, so it cannot overflow.
    const unsigned align = f.channels * (f.bitsPerSample / 8u);
    return f.blockAlign == align && f.avgBytesPerSec == f.samplesPerSec * align;
}

}  // namespace platform
