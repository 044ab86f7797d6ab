// Connection handling of PulseWaveAudio, on the window's thread: the eventfd
// that wakes it, libpulse's threaded mainloop (which runs the audio thread)
// and the context to the sound server, replaced when the server went away.

#include "platform/PulseWaveAudioImpl.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::detail {

void PulseWaveAudioImpl::start()
{
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { onWake(); });
    loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(loop, "wave-audio");
    pa_threaded_mainloop_start(loop);
}

void PulseWaveAudioImpl::shutDown()
{
    {
        MainloopLock lock(loop);
        for (auto& s : streams)
            detach(*s);
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    notifier.reset();
    ::close(wakeFd);
}

// Lock held. A context that failed (server gone) is replaced.
bool PulseWaveAudioImpl::ensureContext()
{
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
        return true;
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.clientName.c_str());
    if (context == nullptr)
        return false;
    pa_context_set_state_callback(context, &PulseWaveAudioImpl::onContextState, this);
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    return waitFor(
               [&] {
                   const pa_context_state_t st = pa_context_get_state(context);
                   return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
               },
               kConnectTimeoutMs) &&
           pa_context_get_state(context) == PA_CONTEXT_READY;
}

}  // namespace platform::detail
