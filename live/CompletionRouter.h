#pragma once
// The one place that tells the devices' completions apart: a WaveEvent posted
// to a window for a filled record buffer (MM_WIM_DATA) or a played one
// (MM_WOM_DONE) goes to the matching handler. Both windows and the loop tests
// route through here.
//
// Not thread-safe: the window's thread, inside its event handling.

#include "live/LiveLoop.h"
#include "platform/audio/WaveAudio.h"

namespace live {

// What a completion event carries; message 0 for any other event.
struct Completion {
    unsigned message = 0;  // platform::MM_WIM_DATA or platform::MM_WOM_DONE
    platform::WaveHeader* header = nullptr;
};
Completion completionOf(QEvent* event);

// True for a device completion of either kind.
bool isCompletion(QEvent* event);

// MM_WIM_DATA to `recordDone(header)`, MM_WOM_DONE to `playDone(header)`.
// False, calling neither, for any other event.
template <class RecordDone, class PlayDone>
bool routeCompletion(QEvent* event, RecordDone&& recordDone, PlayDone&& playDone)
{
    const Completion completion = completionOf(event);
    switch (completion.message) {
    case platform::MM_WIM_DATA:
        recordDone(completion.header);
        return true;
    case platform::MM_WOM_DONE:
        playDone(completion.header);
        return true;
    default:
        return false;
    }
}

// The same, straight to the loop's recordDone and playDone.
bool routeCompletion(QEvent* event, LiveLoop& loop);

}  // namespace live
