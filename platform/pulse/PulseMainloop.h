#pragma once
// What the users of libpulse's threaded mainloop (the audio layer and the
// virtual microphone) share: its lock held for a scope, a wait on it with a
// time limit, and the end of a context. No Qt.

#include <pulse/pulseaudio.h>

namespace platform::pulse {

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Lock held. Waits on the mainloop until `done` holds or `timeoutMs` have
// passed; callbacks that change what `done` reads signal the mainloop.
// Returns `done` at the end.
template <typename Pred>
bool waitOnMainloop(pa_threaded_mainloop* loop, unsigned timeoutMs, Pred done)
{
    struct Waiter {
        pa_threaded_mainloop* loop;
        bool timedOut = false;
    } waiter{loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval tv{};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* ev = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
            auto* w = static_cast<Waiter*>(ud);
            w->timedOut = true;
            pa_threaded_mainloop_signal(w->loop, 0);
        },
        &waiter);
    while (!done() && !waiter.timedOut)
        pa_threaded_mainloop_wait(loop);
    api->time_free(ev);
    return done();
}

// Lock held. Disconnects and releases `context` (if any) without a last
// state callback, and clears it.
inline void dropContext(pa_context*& context)
{
    if (context == nullptr)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

}  // namespace platform::pulse
