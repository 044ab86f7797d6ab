/*
 * Moves a buffer header through its states with its flags and reserved field. Preparing binds it
 * to one device object. Marking it queued tests nothing, so the queueable check has to come first;
 * marking it done lets it be unprepared or queued again. A refused call leaves the header
 * unchanged.
 */
#include "platform/audio/WaveHeaderRules.h"

namespace platform {

namespace detail {

MmResult prepareHeader(const void* owner, WaveHeader& header)
{
    if (header.flags & WHDR_INQUEUE)
        return kStillPlaying;
    if (header.data == nullptr || header.bufferLength == 0)
        return kInvalidParam;
    header.flags |= WHDR_PREPARED;
    header.reserved = const_cast<void*>(owner);
    return kNoError;
}

MmResult unprepareHeader(const void* owner, WaveHeader& header)
{
    if (header.flags & WHDR_INQUEUE)
        return kStillPlaying;
    if (!(header.flags & WHDR_PREPARED))
        return kNoError;
    if (header.reserved != owner)
        return kInvalidParam;
    header.flags &= ~WHDR_PREPARED;
    header.reserved = nullptr;
    return kNoError;
}

MmResult checkQueueable(const void* owner, const WaveHeader& header, std::uint32_t blockAlign)
{
    if (!(header.flags & WHDR_PREPARED) || header.reserved != owner)
        return kUnprepared;
    if (header.flags & WHDR_INQUEUE)
        return kStillPlaying;
    // Zero blockAlign is tested before the remainder, which would otherwise divide by zero. With
    // 4-byte frames, 4410 bytes leave 2 over and are refused.
    if (header.data == nullptr || header.bufferLength == 0 || blockAlign == 0 || header.bufferLength % blockAlign != 0)
        return kInvalidParam;
    return kNoError;
}

void markQueued(WaveHeader& header)
{
    header.flags = (header.flags & ~WHDR_DONE) | WHDR_INQUEUE;
}

void markDone(WaveHeader& header)
{
    header.flags = (header.flags & ~WHDR_INQUEUE) | WHDR_DONE;
}

}  // namespace detail
}  // namespace platform
