// Connection handling of PulseWaveAudio, on the window's thread: the eventfd
// that wakes it, the sound-server connection (whose thread is the audio
// thread) and its context, replaced when the server went away.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudioImpl.h"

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
    if (!connection->started())
        shutDown();  // the connection said why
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
    return connection->ready() ||
           connection->connect(options.server, options.clientName, nullptr, "cannot connect to the sound server");
}

bool PulseWaveAudioImpl::serverAnswers()
{
    if (!started())
        return false;
    MainloopLock lock(loop());
    if (connection->ready())
        return true;
    // A failed attempt is begun again at the next question; each one costs a
    // socket and a context, not a wait.
    if (!connection->connecting())
        connection->beginConnect(options.server, options.clientName);
    return false;
}

}  // namespace platform::detail
