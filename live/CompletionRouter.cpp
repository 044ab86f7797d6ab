/*
 * Reads a window event as a device completion only after its type matches, then passes its buffer
 * header to the loop's record or play handler.
 */
#include "live/CompletionRouter.h"

namespace live {

Completion completionOf(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != platform::WaveEvent::typeFor(platform::MM_WIM_DATA) &&
        type != platform::WaveEvent::typeFor(platform::MM_WOM_DONE))
        return {};
    // Valid only because the type check above has turned away every other event.
    const auto* wave = static_cast<const platform::WaveEvent*>(event);
    return {wave->message(), wave->header()};
}

bool isCompletion(QEvent* event)
{
    return completionOf(event).message != 0;
}

bool routeCompletion(QEvent* event, LiveLoop& loop)
{
    // Three arguments pick the header's template, so this does not call itself.
    return routeCompletion(
        event, [&loop](platform::WaveHeader* header) { loop.recordDone(header); },
        [&loop](platform::WaveHeader* header) { loop.playDone(header); });
}

}  // namespace live
