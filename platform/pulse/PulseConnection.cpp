// Connection handling of PulseWaveAudio, on the window's thread: the eventfd
// that wakes it, the sound-server connection (whose thread is the audio
// thread) and its context, replaced when the server went away.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudioImpl.h"
#include "platform/pulse/RealtimeThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform::detail {

void PulseWaveAudioImpl::start()
{
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        log::failure(log::kAudio, "cannot create the audio thread's wake-up descriptor", log::errnoText(errno));
        return;
    }
    notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { onWake(); });
    connection = std::make_unique<pulse::ServerConnection>(log::kAudio, "wave-audio", "the audio thread");
    if (!connection->started()) {
        shutDown();  // the connection said why
        return;
    }
    if (options.raiseThreadPriorities) {
        const pulse::RealtimeOutcome rt = pulse::makeThreadRealtime(connection->threadId());
        if (!rt.granted)
            log::failure(log::kAudio, "the audio thread runs without real-time priority", rt.how);
        // This thread runs the sound loop between the audio thread's blocks.
        const pulse::RealtimeOutcome loop = pulse::raiseThreadPriority(::gettid());
        if (!loop.granted)
            log::failure(log::kAudio, "the sound loop runs at the usual priority", loop.how);
    }
}

void PulseWaveAudioImpl::shutDown()
{
    if (connection != nullptr && connection->started()) {
        MainloopLock lock(loop());
        for (auto& s : streams)
            detach(*s);
        connection->disconnect();
    }
    connection.reset();
    notifier.reset();
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
}

// Lock held. A context that failed (server gone) is replaced.
bool PulseWaveAudioImpl::ensureContext()
{
    bool ready = connection->ready();
    if (!ready) {
        // A new context may get the address of the one gone.
        subscribed = nullptr;
        ready = connection->connect(options.server, options.clientName, nullptr, "cannot connect to the sound server");
    }
    if (ready)
        subscribe();
    return ready;
}

void PulseWaveAudioImpl::subscribe()
{
    pa_context* c = context();
    if (!devicesChanged || c == nullptr || c == subscribed || !connection->ready())
        return;
    pa_context_set_subscribe_callback(c, &PulseWaveAudioImpl::onSubscription, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) {
        pa_operation_unref(op);
        subscribed = c;
    }
}

// Audio thread: only a flag and the wake; the window's thread lists anew.
void PulseWaveAudioImpl::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* ud)
{
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A device's own changes (volume, state) come often and change no list.
    const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
    if (device && kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    auto* self = static_cast<PulseWaveAudioImpl*>(ud);
    self->devicesChangedPending.store(true, std::memory_order_release);
    self->wake();
}

bool PulseWaveAudioImpl::serverAnswers()
{
    if (!started())
        return false;
    MainloopLock lock(loop());
    if (connection->ready()) {
        subscribe();
        return true;
    }
    // A failed attempt is begun again at the next question; each one costs a
    // socket and a context, not a wait.
    if (!connection->connecting()) {
        subscribed = nullptr;
        connection->beginConnect(options.server, options.clientName);
    }
    return false;
}

}  // namespace platform::detail
