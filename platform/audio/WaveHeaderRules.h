#pragma once
// Header bookkeeping shared by every WaveAudio backend, so that the double and
// the real devices agree on which calls a header state allows.

#include "platform/audio/WaveAudio.h"

namespace platform::detail {

// Binds the header to `owner` (the backend's device object). A queued header
// cannot be prepared again; preparing a prepared header rebinds it.
MmResult prepareHeader(const void* owner, WaveHeader& header);
// Releases the binding. Unpreparing an unprepared header succeeds.
MmResult unprepareHeader(const void* owner, WaveHeader& header);
// Whether the header may be queued on `owner`: prepared for it, not already
// queued, a whole number of frames of `blockAlign` bytes.
MmResult checkQueueable(const void* owner, const WaveHeader& header, std::uint32_t blockAlign);
void markQueued(WaveHeader& header);
void markDone(WaveHeader& header);

}  // namespace platform::detail
