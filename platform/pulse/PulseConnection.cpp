// Connection handling of PulseWaveAudio, on the window's thread: the eventfd
// that wakes it, libpulse's threaded mainloop (which runs the audio thread)
// and the context to the sound server, replaced when the server went away.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudioImpl.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform::detail {

namespace {

// errno's text when the failed call set it. libpulse's constructors return
// null without promising errno, so it is cleared before them.
std::string causeFromErrno()
{
    return errno != 0 ? log::errnoText(errno) : std::string();
}

}  // namespace

void PulseWaveAudioImpl::start()
{
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        log::failure(log::kAudio, "cannot create the audio thread's wake-up descriptor", log::errnoText(errno));
        return;
    }
    notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { onWake(); });
    errno = 0;
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
        log::failure(log::kAudio, "cannot create the sound-server mainloop", causeFromErrno());
        shutDown();
        return;
    }
    pa_threaded_mainloop_set_name(loop, "wave-audio");
    errno = 0;
    if (pa_threaded_mainloop_start(loop) < 0) {
        log::failure(log::kAudio, "cannot start the audio thread", causeFromErrno());
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
        shutDown();
    }
}

void PulseWaveAudioImpl::shutDown()
{
    if (loop == nullptr) {
        notifier.reset();
        if (wakeFd >= 0)
            ::close(wakeFd);
        wakeFd = -1;
        return;
    }
    {
        MainloopLock lock(loop);
        for (auto& s : streams)
            detach(*s);
        pulse::dropContext(context);
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    notifier.reset();
    ::close(wakeFd);
    wakeFd = -1;
}

// Lock held. A context that failed (server gone) is replaced.
bool PulseWaveAudioImpl::ensureContext()
{
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
        return true;
    pulse::dropContext(context);
    errno = 0;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.clientName.c_str());
    if (context == nullptr) {
        log::failure(log::kAudio, "cannot create a sound-server context", causeFromErrno());
        return false;
    }
    pa_context_set_state_callback(context, &PulseWaveAudioImpl::onContextState, this);
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    const bool ready = pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                       waitFor(
                           [&] {
                               const pa_context_state_t st = pa_context_get_state(context);
                               return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
                           },
                           kConnectTimeoutMs) &&
                       pa_context_get_state(context) == PA_CONTEXT_READY;
    if (!ready)
        log::failure(log::kAudio, "cannot connect to the sound server", connectionError(context));
    return ready;
}

std::string connectionError(pa_context* context)
{
    const pa_context_state_t st = pa_context_get_state(context);
    if (PA_CONTEXT_IS_GOOD(st) && st != PA_CONTEXT_READY)
        return "no answer within " + std::to_string(kConnectTimeoutMs) + " ms";
    return pa_strerror(pa_context_errno(context));
}

}  // namespace platform::detail
