/*
 * Plays and records PCM buffers on a PulseAudio server for a window that works with device ids,
 * handles and queued headers. A queued header passes through a lock-free queue to the mainloop
 * thread, whose stream callbacks fill or play it, and comes back through a second queue. An
 * eventfd then wakes the window's thread, which marks the header done and posts an event to the
 * target. State that both threads touch is guarded by the mainloop lock, except for the two queues
 * and the atomic failure flag. Device lists come from a separate short connection, and the lasting
 * one is made when a device is first opened.
 */
#include "platform/PulseWaveAudio.h"

#include "platform/SpscQueue.h"
#include "platform/WaveHeaderRules.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Bounds one wait, not one call: opening a device may wait this long for the context and then
// again for the stream, with the window's thread blocked meanwhile.
constexpr unsigned kConnectTimeoutMs = 5000;

// The index serves only to order the list, the name is what a stream connects to, and the
// description is what the caller gets as product name.
struct DeviceEntry {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
};

// What a list query of the server found.
struct Listing {
    std::string defaultSource;
    std::string defaultSink;
    std::vector<DeviceEntry> sources;
    std::vector<DeviceEntry> sinks;
    // Queries still unanswered. The callbacks count it down and listDevices runs its mainloop
    // until it is 0.
    int pending = 0;
    bool failed = false;
};

// Sorts by server index, then moves the default device to the front and keeps the order of the
// rest. With indexes 3, 1, 2 and device 2 as default, the sort gives 1, 2, 3 and the rotation 2,
// 1, 3. If no entry has the default name, the list stays in index order.
void putDefaultFirst(std::vector<DeviceEntry>& list, const std::string& defaultName)
{
    std::stable_sort(
        list.begin(), list.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.index < b.index; });
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceEntry& e) { return e.name == defaultName; });
    if (it != list.end())
        std::rotate(list.begin(), it, it + 1);
}

// Lists sources and sinks over a short-lived connection with its own mainloop
// on the calling thread, so that the audio thread never allocates for it.
bool listDevices(const std::string& server, const std::string& client, Listing& out)
{
    pa_mainloop* ml = pa_mainloop_new();
    if (ml == nullptr)
        return false;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), client.c_str());
    bool ok = ctx != nullptr &&
              pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // One deadline covers the connection and all three queries together, so a slow server cannot
    // use up the timeout once for each step.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    // Runs the mainloop step by step until the condition holds. It gives up when the context
    // fails, the deadline passes or the mainloop reports an error.
    auto runUntil = [&](auto finished) {
        while (!finished()) {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline)
                return false;
            // The poll sleeps 50000 microseconds at most, so the deadline is checked about every
            // 50 ms even when the server sends nothing.
            if (pa_mainloop_prepare(ml, 50000) < 0 || pa_mainloop_poll(ml) < 0 || pa_mainloop_dispatch(ml) < 0)
                return false;
        }
        return true;
    };
    if (ok)
        ok = runUntil([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; });
    if (ok) {
        // One for each request below. The list callbacks run once per device and once more at the
        // end, and only that last call counts down.
        out.pending = 3;
        // Giving up the reference does not cancel the request, and its callback still runs. A null
        // operation means that the request was not made, which ends the chain of && below.
        auto release = [](pa_operation* op) {
            if (op != nullptr)
                pa_operation_unref(op);
            return op != nullptr;
        };
        ok = release(pa_context_get_server_info(
                 ctx,
                 [](pa_context*, const pa_server_info* info, void* ud) {
                     auto* l = static_cast<Listing*>(ud);
                     if (info != nullptr) {
                         l->defaultSource = info->default_source_name ? info->default_source_name : "";
                         l->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                     }
                     --l->pending;
                 },
                 &out)) &&
             release(pa_context_get_source_info_list(
                 ctx,
                 [](pa_context*, const pa_source_info* info, int eol, void* ud) {
                     auto* l = static_cast<Listing*>(ud);
                     if (eol != 0) {
                         // A negative eol reports an error and a positive one the end of the list.
                         // Both count down, so an error ends the wait at once instead of at the
                         // deadline.
                         l->failed |= eol < 0;
                         --l->pending;
                     } else if (info->monitor_of_sink == PA_INVALID_INDEX) {
                         // Monitor sources, which carry the output of a sink, do not get here, so
                         // only sources that belong to no sink are offered for recording.
                         l->sources.push_back(
                             {info->index, info->name, info->description ? info->description : info->name});
                     }
                 },
                 &out)) &&
             release(pa_context_get_sink_info_list(
                 ctx,
                 [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                     auto* l = static_cast<Listing*>(ud);
                     if (eol != 0) {
                         l->failed |= eol < 0;
                         --l->pending;
                     } else {
                         l->sinks.push_back(
                             {info->index, info->name, info->description ? info->description : info->name});
                     }
                 },
                 &out));
        ok = ok && runUntil([&] { return out.pending == 0; }) && !out.failed;
    }
    if (ctx != nullptr) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    pa_mainloop_free(ml);
    // A failed query may have filled one list and not the other. Both are emptied, so the caller
    // sees either a full listing or no devices.
    if (!ok) {
        out.sources.clear();
        out.sinks.clear();
        return false;
    }
    putDefaultFirst(out.sources, out.defaultSource);
    putDefaultFirst(out.sinks, out.defaultSink);
    return true;
}

// Holds the mainloop lock for a scope. The mainloop thread runs its callbacks with this lock held,
// so no callback runs meanwhile. It is for the window's thread only: a callback must not take it.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Lets a request run on without waiting for its outcome. Null, for a request that could not be
// made, is accepted.
void dropOperation(pa_operation* op)
{
    if (op != nullptr)
        pa_operation_unref(op);
}

}  // namespace

namespace detail {

// One open device. Fields are grouped by the thread that owns them.
struct PulseStream {
    // Sizes both queues and the ring of unplayed buffers. Since queueBuffer lets no more buffers
    // than this be outstanding, none of the three can overflow.
    static constexpr unsigned kMax = PulseWaveAudio::kMaxQueued;

    PulseWaveAudio::Impl* impl = nullptr;
    bool input = false;
    std::string deviceName;
    WaveFormat format{};
    QObject* target = nullptr;
    unsigned char silence = 0;
    pa_stream* stream = nullptr;

    // Window thread.
    bool open = true;
    bool reclaimed = false;    // buffers taken back after a failure
    unsigned outstanding = 0;  // queued and not yet handed back

    // Window thread -> audio thread: buffers to fill or play, in order.
    SpscQueue<WaveHeader*> pending{kMax};
    // Audio thread -> window thread: finished buffers, in order.
    SpscQueue<WaveHeader*> done{kMax};
    // Set by onStreamState and never cleared, so a failed stream stays unusable until it is closed
    // and the device opened again.
    std::atomic<bool> failed{false};

    // Audio thread; the window thread touches these only under the mainloop
    // lock, while no callback runs.
    WaveHeader* current = nullptr;  // being filled or played
    std::uint32_t offset = 0;       // play: bytes of `current` already written
    bool capturing = false;         // record: started
    std::uint64_t written = 0;      // play: bytes written to the stream
    bool starved = true;            // play: ran out of data (or never had any)
    bool prerolling = false;        // play: writing the margin before data resumes
    std::size_t prerollLeft = 0;    // play: bytes of that margin still to write
    std::size_t marginBytes = 0;    // play: the margin, whole frames
    // Play buffers fully written but maybe not played yet, oldest first.
    struct Unplayed {
        WaveHeader* header;
        std::uint64_t end;  // `written` after its last byte
    };
    // A ring: the oldest entry is at unplayedHead and new ones go in at (head + count) modulo the
    // size.
    std::array<Unplayed, kMax> unplayed{};
    std::size_t unplayedHead = 0;
    std::size_t unplayedCount = 0;
};

}  // namespace detail

using detail::PulseStream;

struct PulseWaveAudio::Impl {
    explicit Impl(Options o) : options(std::move(o)) { }

    Options options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The audio thread writes to this eventfd and the notifier watches it on the window's thread.
    int wakeFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    // Never shrinks, so a handle is never reused for another device.
    std::vector<std::unique_ptr<PulseStream>> streams;
    // Device ids are positions in these lists, so a refresh may give a device another id.
    Listing listing;
    // Set after the first query even if it failed, while `reachable` tells whether the latest
    // query succeeded.
    bool listed = false;
    bool reachable = false;

    // --- any thread ---
    void wake() const
    {
        // The eventfd adds up what is written, so several wakes before the next read become one.
        // That loses nothing, because onWake goes through all open streams.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // --- audio thread (or window thread under the lock) ---
    static void onStreamState(pa_stream* p, void* ud)
    {
        auto* s = static_cast<PulseStream*>(ud);
        const pa_stream_state_t st = pa_stream_get_state(p);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            // The flag is stored before the wake, so that the onWake it causes finds it set.
            s->failed.store(true, std::memory_order_release);
            s->impl->wake();
        }
        // Signals on every change of state, because open may be waiting for the stream to become
        // ready or to fail.
        pa_threaded_mainloop_signal(s->impl->loop, 0);
    }

    // Only wakes the waiting thread, which reads the new state itself in the condition given to
    // waitFor.
    static void onContextState(pa_context*, void* ud) { pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->loop, 0); }

    // Copies queued play data into `dst`, silence where there is none. After
    // running dry, data starts only after a margin of further silence, so
    // that the next buffers have time to arrive: without it the stream would
    // keep starting each buffer just in time and click at every small delay.
    static void fillPlay(PulseStream& s, char* dst, std::size_t n)
    {
        // Say the stream is starved, the margin is 400 bytes, one buffer of 300 is queued and n is
        // 1000. The loop writes 400 bytes of silence and 300 of data, finds the queue empty and
        // becomes starved again, and the last 300 bytes are filled with silence after the loop.
        std::size_t pos = 0;
        while (pos < n) {
            if (s.current == nullptr) {
                if (s.starved) {
                    // With nothing queued the margin is not begun, so it is still whole when the
                    // next buffer arrives.
                    if (s.pending.empty())
                        break;
                    if (!s.prerolling) {
                        s.prerolling = true;
                        s.prerollLeft = s.marginBytes;
                    }
                    // A margin longer than this request goes on in the next call, with prerollLeft
                    // keeping the rest.
                    if (s.prerollLeft > 0) {
                        const std::size_t k = std::min<std::size_t>(n - pos, s.prerollLeft);
                        std::memset(dst + pos, s.silence, k);
                        pos += k;
                        s.prerollLeft -= k;
                        continue;
                    }
                    s.starved = false;
                    s.prerolling = false;
                }
                const auto next = s.pending.pop();
                if (!next) {
                    s.starved = true;
                    break;
                }
                s.current = *next;
                s.offset = 0;
            }
            WaveHeader& h = *s.current;
            const std::size_t take = std::min<std::size_t>(n - pos, h.bufferLength - s.offset);
            std::memcpy(dst + pos, h.data + s.offset, take);
            pos += take;
            s.offset += static_cast<std::uint32_t>(take);
            if (s.offset == h.bufferLength) {
                // `written` does not yet include this call, so the end of the buffer in the stream
                // is `written` plus the position reached here. The current pointer is then
                // cleared, so that a buffer is held in one place only and is handed back once.
                s.unplayed[(s.unplayedHead + s.unplayedCount) % s.unplayed.size()] = {&h, s.written + pos};
                ++s.unplayedCount;
                s.current = nullptr;
            }
        }
        std::memset(dst + pos, s.silence, n - pos);
        s.written += n;
    }

    // Hands back the play buffers the server has consumed: it never holds more
    // than tlength bytes, so everything up to written - tlength has left it.
    static bool releasePlayed(PulseStream& s, pa_stream* p)
    {
        // With a tlength of 4000, a buffer that ends at byte 10000 is handed back once `written`
        // reaches 14000. The last buffer gets there too, because fillPlay goes on writing silence
        // when the queue is dry. Without attributes `held` is 0 and a buffer counts as played once
        // it is written.
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(p);
        const std::uint64_t held = attr != nullptr ? attr->tlength : 0;
        bool any = false;
        while (s.unplayedCount > 0 && s.unplayed[s.unplayedHead].end + held <= s.written) {
            s.done.push(s.unplayed[s.unplayedHead].header);
            s.unplayedHead = (s.unplayedHead + 1) % s.unplayed.size();
            --s.unplayedCount;
            any = true;
        }
        return any;
    }

    static void onWrite(pa_stream* p, std::size_t nbytes, void* ud)
    {
        auto* s = static_cast<PulseStream*>(ud);
        const std::size_t frame = s->format.blockAlign;
        // The server may offer a smaller block than asked for, so the request is met in several
        // rounds. What is left below one frame is not written.
        while (nbytes >= frame) {
            void* buf = nullptr;
            std::size_t n = nbytes;
            if (pa_stream_begin_write(p, &buf, &n) < 0 || buf == nullptr)
                break;
            // The block may also be larger than the request. It is cut to the request and then to
            // whole frames, so that no sample is split between two writes.
            n = std::min(n, nbytes);
            n -= n % frame;
            if (n == 0) {
                // A block that was begun must be either written or cancelled.
                pa_stream_cancel_write(p);
                break;
            }
            fillPlay(*s, static_cast<char*>(buf), n);
            if (pa_stream_write(p, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                break;
            nbytes -= n;
        }
        // One wake after the loop is enough for however many buffers were released.
        if (releasePlayed(*s, p))
            s->impl->wake();
    }

    // Stores recorded bytes (null: a gap, stored as silence) in the queued
    // buffers; bytes with no buffer to go to are lost, as on a real device.
    static bool takeRecorded(PulseStream& s, const char* src, std::size_t n)
    {
        // A partly filled buffer stays in `current` between calls, with bytesRecorded as its write
        // position. With buffers of 1000 bytes and two chunks of 600, the first leaves 600 in the
        // buffer; the second adds 400, finishes it and puts the other 200 into the next one.
        bool any = false;
        std::size_t pos = 0;
        while (pos < n) {
            if (s.current == nullptr) {
                const auto next = s.pending.pop();
                if (!next)
                    break;
                s.current = *next;
            }
            WaveHeader& h = *s.current;
            const std::size_t take = std::min<std::size_t>(n - pos, h.bufferLength - h.bytesRecorded);
            if (src != nullptr)
                std::memcpy(h.data + h.bytesRecorded, src + pos, take);
            else
                std::memset(h.data + h.bytesRecorded, s.silence, take);
            h.bytesRecorded += static_cast<std::uint32_t>(take);
            pos += take;
            if (h.bytesRecorded == h.bufferLength) {
                s.done.push(&h);
                s.current = nullptr;
                any = true;
            }
        }
        return any;
    }

    static bool readAvailable(PulseStream& s, pa_stream* p)
    {
        // Empties the server's record buffer. A size of 0 means that nothing is left, while a size
        // with null data is a gap, which takeRecorded fills with silence.
        bool any = false;
        for (;;) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(p, &data, &n) < 0 || n == 0)
                break;
            if (s.capturing)
                any |= takeRecorded(s, static_cast<const char*>(data), n);
            // Dropped even when not capturing. Otherwise the same fragment would be peeked again
            // forever, and old sound could turn up after a later start.
            pa_stream_drop(p);
        }
        return any;
    }

    static void onRead(pa_stream* p, std::size_t, void* ud)
    {
        auto* s = static_cast<PulseStream*>(ud);
        if (readAvailable(*s, p))
            s->impl->wake();
    }

    // --- window thread ---
    bool refresh()
    {
        // A failed query replaces the old lists with empty ones, so devices of a lost server are
        // no longer offered.
        Listing fresh;
        reachable = listDevices(options.server, options.clientName, fresh);
        listing = std::move(fresh);
        listed = true;
        return reachable;
    }

    const std::vector<DeviceEntry>& devices(bool input)
    {
        // Asks the server only the first time, even if that query failed. Asking again is left to
        // query and to the device counts.
        if (!listed)
            refresh();
        return input ? listing.sources : listing.sinks;
    }

    PulseStream* find(const void* handle, bool input) const
    {
        // The handle is only compared, never dereferenced, so a stale or foreign one, or one of
        // the other direction, simply gives null. Closed streams stay in the list and are passed
        // over.
        for (const auto& s : streams)
            if (s.get() == handle && s->input == input && s->open)
                return s.get();
        return nullptr;
    }

    // Waits on the mainloop (lock held) until `ready` or the timeout.
    template <typename Pred>
    bool waitFor(Pred ready, unsigned timeoutMs)
    {
        // Lives on this stack frame and is filled in by the timer callback on the mainloop thread,
        // so the timer must be gone before the function returns.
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
        // Waiting gives up the lock while it sleeps, so callbacks run in the meantime. Any signal
        // ends the sleep, also one meant for another change, which is why the condition is tested
        // again each time.
        while (!ready() && !waiter.timedOut)
            pa_threaded_mainloop_wait(loop);
        // Freed with the lock held, so the callback can no longer run with a pointer to the dead
        // waiter.
        api->time_free(ev);
        // Asked once more, so that a condition which came true together with the timeout still
        // counts as success.
        return ready();
    }

    // Lock held. A context that failed (server gone) is replaced.
    bool ensureContext()
    {
        if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
            return true;
        if (context != nullptr) {
            // The callback goes first, so that taking the old context down does not signal this
            // object.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.clientName.c_str());
        if (context == nullptr)
            return false;
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        const char* server = options.server.empty() ? nullptr : options.server.c_str();
        // The context is kept on failure. As it is not ready, the next call replaces it.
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

    // Lock held.
    static void detach(PulseStream& s)
    {
        // A stream already detached is skipped, so close, a failed open and the destructor can
        // each call this.
        if (s.stream == nullptr)
            return;
        // The callbacks hold a pointer to the PulseStream, so they are removed before the stream
        // is taken down and can no longer reach it.
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_set_write_callback(s.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream)))
            pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }

    // The one way back to the caller for a buffer: each path that returns one ends here, which
    // keeps `outstanding` exact. Without a target no event is posted and the header's own state is
    // the only sign.
    void deliver(PulseStream& s, WaveHeader* h)
    {
        detail::markDone(*h);
        --s.outstanding;
        if (s.target != nullptr)
            QCoreApplication::postEvent(s.target, new WaveEvent(s.input ? MM_WIM_DATA : MM_WOM_DONE, &s, h));
    }

    void drainDone(PulseStream& s)
    {
        while (const auto h = s.done.pop())
            deliver(s, *h);
    }

    // Lock held, or the stream gone. Hands back every buffer the device holds,
    // in queue order.
    void reclaim(PulseStream& s)
    {
        // The steps run from the oldest buffers to the newest: finished, written but perhaps
        // unplayed, the one in work, then those not yet begun. The lock is needed because all but
        // the first belong to the audio thread, which is also the normal reader of `pending`.
        drainDone(s);
        if (!s.input) {
            while (s.unplayedCount > 0) {
                deliver(s, s.unplayed[s.unplayedHead].header);
                s.unplayedHead = (s.unplayedHead + 1) % s.unplayed.size();
                --s.unplayedCount;
            }
        }
        if (s.current != nullptr) {
            deliver(s, s.current);
            s.current = nullptr;
        }
        while (const auto h = s.pending.pop())
            deliver(s, *h);
    }

    void onWake()
    {
        // The counter is read, and so reset, before the queues are emptied. A buffer finished
        // during the loop raises it again and brings another call; reading it afterwards could
        // swallow that wake.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        for (const auto& sp : streams) {
            PulseStream& s = *sp;
            if (!s.open)
                continue;
            // Done once per stream. From then on queueBuffer refuses new buffers because of the
            // failure flag, so nothing can pile up again.
            if (s.failed.load(std::memory_order_acquire) && !s.reclaimed) {
                MainloopLock lock(loop);
                reclaim(s);
                s.capturing = false;
                s.reclaimed = true;
            } else {
                drainDone(s);
            }
        }
    }

    void setCorked(PulseStream& s, bool corked)
    {
        // A stream that is not ready is left alone without an error. The request is only sent, and
        // its outcome is not awaited.
        if (s.stream != nullptr && pa_stream_get_state(s.stream) == PA_STREAM_READY)
            dropOperation(pa_stream_cork(s.stream, corked ? 1 : 0, nullptr, nullptr));
    }

    void flush(PulseStream& s)
    {
        if (s.stream != nullptr && pa_stream_get_state(s.stream) == PA_STREAM_READY)
            dropOperation(pa_stream_flush(s.stream, nullptr, nullptr));
    }

    MmResult query(bool input, unsigned id, const WaveFormat& format)
    {
        const auto& list = devices(input);
        // An unreachable server is asked again here, so devices can be used once it has started.
        // The reference `list` stays valid, because refresh assigns to the same vector object.
        if (!reachable && !refresh())
            return kNoDriver;
        if (id >= list.size())
            return kBadDeviceId;
        return isSupportedPcm(format) ? kNoError : kBadFormat;
    }

    MmResult open(void*& handle, bool input, unsigned id, const WaveFormat& format, QObject* target)
    {
        if (const MmResult r = query(input, id, format))
            return r;
        // Copied, because the name must outlast later refreshes. The query above has already
        // checked the id.
        const std::string name = devices(input)[id].name;
        // A device can be open once per direction. The name is compared and not the id, which may
        // have changed since the other stream was opened.
        for (const auto& s : streams)
            if (s->open && s->input == input && s->deviceName == name)
                return kAllocated;

        // Allocated on its own so that its address, which the callbacks and the handle use, stays
        // the same when the pointer moves into the list.
        auto s = std::make_unique<PulseStream>();
        s->impl = this;
        s->input = input;
        s->deviceName = name;
        s->format = format;
        s->target = target;
        // Unsigned 8-bit samples rest at 128, signed 16-bit ones at 0.
        s->silence = format.bitsPerSample == 8 ? 128 : 0;

        MainloopLock lock(loop);
        if (!ensureContext())
            return kNoDriver;
        pa_sample_spec sampleSpec{};
        sampleSpec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sampleSpec.rate = format.samplesPerSec;
        sampleSpec.channels = static_cast<std::uint8_t>(format.channels);
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
        s->stream = pa_stream_new(context, input ? "record" : "play", &sampleSpec, &map);
        if (s->stream == nullptr)
            return kNoMemory;
        pa_stream_set_state_callback(s->stream, &Impl::onStreamState, s.get());

        pa_buffer_attr attr{};
        // The value -1 leaves a field to the server. The branches below set those that matter for
        // their direction.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const pa_usec_t chunk = static_cast<pa_usec_t>(options.recordChunkMs) * PA_USEC_PER_MSEC;
        int rc = 0;
        if (input) {
            // A chunk of 10 ms at 44100 Hz, 16-bit stereo, is 441 frames or 1764 bytes.
            attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(chunk, &sampleSpec));
            pa_stream_set_read_callback(s->stream, &Impl::onRead, s.get());
            // Starts corked, so that recording waits for inStart. Playback starts at once and runs
            // on silence until data is queued. Neither stream may be moved by the server to
            // another device.
            rc = pa_stream_connect_record(s->stream, name.c_str(), &attr,
                static_cast<pa_stream_flags_t>(
                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE));
        } else {
            const pa_usec_t latency = static_cast<pa_usec_t>(options.playLatencyMs) * PA_USEC_PER_MSEC;
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &sampleSpec));
            attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(chunk, &sampleSpec));
            // Set before the wait below, which gives up the lock and so lets onWrite run and use
            // it. The conversion rounds down to whole frames, so the margin keeps the data after
            // it aligned.
            s->marginBytes =
                pa_usec_to_bytes(static_cast<pa_usec_t>(options.underrunMarginMs) * PA_USEC_PER_MSEC, &sampleSpec);
            pa_stream_set_write_callback(s->stream, &Impl::onWrite, s.get());
            rc = pa_stream_connect_playback(s->stream, name.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr, nullptr);
        }
        const bool ready = rc >= 0 &&
                           waitFor(
                               [&] {
                                   const pa_stream_state_t st = pa_stream_get_state(s->stream);
                                   return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
                               },
                               kConnectTimeoutMs) &&
                           pa_stream_get_state(s->stream) == PA_STREAM_READY;
        if (!ready) {
            // Read before detach, whose calls on the same context may change it.
            const int err = pa_context_errno(context);
            detach(*s);
            // A lost server is told apart from a device that has gone since it was listed, and
            // from any other failure.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                return kNoDriver;
            return err == PA_ERR_NOENTITY ? kBadDeviceId : kError;
        }
        // The handle is the address of the stream object, which find later compares.
        handle = s.get();
        streams.push_back(std::move(s));
        return kNoError;
    }

    MmResult queueBuffer(PulseStream* s, WaveHeader& header)
    {
        if (s == nullptr)
            return kInvalidHandle;
        if (const MmResult r = detail::checkQueueable(s, header, s->format.blockAlign))
            return r;
        // Refused because no callback would ever finish the buffer.
        if (s->failed.load(std::memory_order_acquire))
            return kNoDriver;
        // Counts every buffer not yet handed back, wherever it is: in either queue, in work or
        // waiting to be played out.
        if (s->outstanding >= PulseWaveAudio::kMaxQueued)
            return kNoMemory;
        // takeRecorded uses this field as its write position, so a reused buffer has to start from
        // 0.
        if (s->input)
            header.bytesRecorded = 0;
        // Marking and counting come before the push, since the audio thread may take the header as
        // soon as it is in the queue.
        detail::markQueued(header);
        ++s->outstanding;
        s->pending.push(&header);  // cannot be full: outstanding bounds it
        return kNoError;
    }

    MmResult close(PulseStream* s)
    {
        if (s == nullptr)
            return kInvalidHandle;
        // Covers a failure that onWake has not handled yet. Without it the buffers of a dead
        // stream would still count as outstanding and the device could not be closed.
        if (s->failed.load(std::memory_order_acquire) && !s->reclaimed) {
            MainloopLock lock(loop);
            reclaim(*s);
            s->reclaimed = true;
        }
        drainDone(*s);
        // Nothing is taken back by force here. The caller first has to reset the device or let it
        // finish.
        if (s->outstanding > 0)
            return kStillPlaying;
        MainloopLock lock(loop);
        detach(*s);
        s->open = false;
        return kNoError;
    }
};

PulseWaveAudio::PulseWaveAudio() : PulseWaveAudio(Options{})
{ }

PulseWaveAudio::PulseWaveAudio(Options options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    // The descriptor and its notifier exist before the mainloop thread starts, so a wake has
    // somewhere to go from the first callback on. The notifier belongs to the constructing thread,
    // which is therefore where onWake runs.
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->wakeFd, QSocketNotifier::Read);
    Impl* impl = impl_.get();
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl] { impl->onWake(); });
    impl_->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(impl_->loop, "wave-audio");
    pa_threaded_mainloop_start(impl_->loop);
}

PulseWaveAudio::~PulseWaveAudio()
{
    {
        // The block ends before the mainloop is stopped: stopping waits for its thread, which
        // needs the lock to finish.
        MainloopLock lock(impl_->loop);
        for (auto& s : impl_->streams)
            Impl::detach(*s);
        if (impl_->context != nullptr) {
            pa_context_set_state_callback(impl_->context, nullptr, nullptr);
            pa_context_disconnect(impl_->context);
            pa_context_unref(impl_->context);
            impl_->context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
    // The notifier goes before the descriptor is closed, so that it never watches a closed one.
    impl_->notifier.reset();
    ::close(impl_->wakeFd);
}

unsigned PulseWaveAudio::inDeviceCount()
{
    // Counting asks the server anew each time and renews both lists, so ids obtained before this
    // call may now mean other devices.
    impl_->refresh();
    return static_cast<unsigned>(impl_->listing.sources.size());
}

unsigned PulseWaveAudio::outDeviceCount()
{
    impl_->refresh();
    return static_cast<unsigned>(impl_->listing.sinks.size());
}

namespace {
// The formats are the same for every device and are not asked of it, since the server converts
// samples itself.
MmResult capsOf(const std::vector<DeviceEntry>& list, unsigned id, DeviceCaps& caps)
{
    if (id >= list.size())
        return kBadDeviceId;
    caps.productName = list[id].description;
    caps.formats = kAllStandardFormats;
    return kNoError;
}
}  // namespace

MmResult PulseWaveAudio::inDeviceCaps(unsigned id, DeviceCaps& caps)
{
    return capsOf(impl_->devices(true), id, caps);
}
MmResult PulseWaveAudio::outDeviceCaps(unsigned id, DeviceCaps& caps)
{
    return capsOf(impl_->devices(false), id, caps);
}
MmResult PulseWaveAudio::inQuery(unsigned id, const WaveFormat& format)
{
    return impl_->query(true, id, format);
}
MmResult PulseWaveAudio::outQuery(unsigned id, const WaveFormat& format)
{
    return impl_->query(false, id, format);
}

MmResult PulseWaveAudio::inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target)
{
    // A local handle, so that the caller's variable stays unchanged if opening fails.
    void* handle = nullptr;
    const MmResult r = impl_->open(handle, true, id, format, target);
    if (r == kNoError)
        device = static_cast<HWaveIn>(handle);
    return r;
}

MmResult PulseWaveAudio::outOpen(HWaveOut& device, unsigned id, const WaveFormat& format, QObject* target)
{
    void* handle = nullptr;
    const MmResult r = impl_->open(handle, false, id, format, target);
    if (r == kNoError)
        device = static_cast<HWaveOut>(handle);
    return r;
}

MmResult PulseWaveAudio::inPrepare(HWaveIn device, WaveHeader& header)
{
    PulseStream* s = impl_->find(device, true);
    return s ? detail::prepareHeader(s, header) : kInvalidHandle;
}

MmResult PulseWaveAudio::outPrepare(HWaveOut device, WaveHeader& header)
{
    PulseStream* s = impl_->find(device, false);
    return s ? detail::prepareHeader(s, header) : kInvalidHandle;
}

MmResult PulseWaveAudio::inUnprepare(HWaveIn device, WaveHeader& header)
{
    PulseStream* s = impl_->find(device, true);
    return s ? detail::unprepareHeader(s, header) : kInvalidHandle;
}

MmResult PulseWaveAudio::outUnprepare(HWaveOut device, WaveHeader& header)
{
    PulseStream* s = impl_->find(device, false);
    return s ? detail::unprepareHeader(s, header) : kInvalidHandle;
}

MmResult PulseWaveAudio::inAddBuffer(HWaveIn device, WaveHeader& header)
{
    return impl_->queueBuffer(impl_->find(device, true), header);
}

MmResult PulseWaveAudio::outWrite(HWaveOut device, WaveHeader& header)
{
    return impl_->queueBuffer(impl_->find(device, false), header);
}

MmResult PulseWaveAudio::inStart(HWaveIn device)
{
    PulseStream* s = impl_->find(device, true);
    if (s == nullptr)
        return kInvalidHandle;
    if (s->failed.load(std::memory_order_acquire))
        return kNoDriver;
    MainloopLock lock(impl_->loop);
    // Set under the same lock as the uncorking, so the first fragment that arrives is already
    // kept.
    s->capturing = true;
    impl_->setCorked(*s, false);
    return kNoError;
}

MmResult PulseWaveAudio::inStop(HWaveIn device)
{
    PulseStream* s = impl_->find(device, true);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop);
    // Takes in what has already arrived before capturing is switched off, so that the end of the
    // recording is not lost to the flush below.
    if (s->capturing && s->stream != nullptr && !s->failed.load(std::memory_order_acquire))
        Impl::readAvailable(*s, s->stream);
    s->capturing = false;
    impl_->setCorked(*s, true);
    impl_->flush(*s);
    // Finished buffers go out before the partly filled one, which keeps the order of the
    // recording.
    impl_->drainDone(*s);
    // A buffer of 1000 bytes with 600 recorded is handed back with bytesRecorded at 600. One with
    // nothing in it stays in `current`, and those in the queue stay there, ready for the next
    // inStart.
    if (s->current != nullptr && s->current->bytesRecorded > 0) {
        impl_->deliver(*s, s->current);
        s->current = nullptr;
    }
    return kNoError;
}

MmResult PulseWaveAudio::inReset(HWaveIn device)
{
    PulseStream* s = impl_->find(device, true);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop);
    // Unlike inStop, this reads no more data and hands back every buffer, also those that are
    // empty or only partly filled.
    s->capturing = false;
    impl_->setCorked(*s, true);
    impl_->flush(*s);
    impl_->reclaim(*s);
    return kNoError;
}

MmResult PulseWaveAudio::inClose(HWaveIn device)
{
    return impl_->close(impl_->find(device, true));
}

MmResult PulseWaveAudio::outPause(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop);
    // While corked the stream plays nothing, so buffers tend to stay out until outRestart or
    // outReset.
    impl_->setCorked(*s, true);
    return kNoError;
}

MmResult PulseWaveAudio::outRestart(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr)
        return kInvalidHandle;
    if (s->failed.load(std::memory_order_acquire))
        return kNoDriver;
    MainloopLock lock(impl_->loop);
    impl_->setCorked(*s, false);
    return kNoError;
}

MmResult PulseWaveAudio::outReset(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop);
    impl_->reclaim(*s);
    // Puts the play state back to that of a new stream, so the next data again starts after the
    // margin. `written` can run on, because no unplayed entry is left to compare with it.
    s->offset = 0;
    s->starved = true;
    s->prerolling = false;
    // Discards what was written to the stream but not yet heard. The cork is not touched, so a
    // paused device stays paused.
    impl_->flush(*s);
    return kNoError;
}

MmResult PulseWaveAudio::outClose(HWaveOut device)
{
    return impl_->close(impl_->find(device, false));
}

std::unique_ptr<WaveAudio> createSystemWaveAudio()
{
    // Uses the default options. No server is contacted until devices are listed or opened, so this
    // works without one.
    return std::make_unique<PulseWaveAudio>();
}

}  // namespace platform
