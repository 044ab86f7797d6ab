// The window-thread side of PulseWaveAudio: every WaveAudio call, and the
// hand-back of finished buffers as WaveEvents when the audio thread wakes the
// window's thread. Calls that touch a stream's audio-thread state take the
// mainloop lock; adding buffers only pushes to the SPSC queue.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudio.h"
#include "platform/pulse/PulseWaveAudioImpl.h"
#include "platform/audio/WaveHeaderRules.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>

namespace platform {
namespace detail {
namespace {

// Operations are never waited for: releasing the handle leaves the request running. libpulse
// returns null when it could not issue one.
void dropOperation(pa_operation* op)
{
    if (op != nullptr)
        pa_operation_unref(op);
}

}  // namespace

// Replaces both lists, even after a failure, which leaves them empty. Device ids are positions in
// these lists, so an id from before a refresh may now mean another device.
bool PulseWaveAudioImpl::refresh()
{
    pulse::ServerListing fresh;
    // Without the audio thread no device could be opened; start() said why.
    reachable = started() && listDevices(options.server, options.clientName, fresh);
    listing = std::move(fresh);
    // Set on failure too, so that `devices` does not wait for a silent server again; only `query`
    // and the device counts retry.
    listed = true;
    return reachable;
}

const std::vector<DeviceEntry>& PulseWaveAudioImpl::devices(bool input)
{
    if (!listed)
        refresh();
    return input ? listing.sources : listing.sinks;
}

// The handle is only compared, not dereferenced, until it matches a stream. A closed stream, or
// one of the other direction, gives null, which callers turn into kInvalidHandle.
PulseStream* PulseWaveAudioImpl::find(const void* handle, bool input) const
{
    for (const auto& s : streams)
        if (s.get() == handle && s->input == input && s->open)
            return s.get();
    return nullptr;
}

// Lock held.
void PulseWaveAudioImpl::detach(PulseStream& s)
{
    if (s.stream == nullptr)
        return;
    // Callbacks go first: disconnecting changes the state, and onStreamState would then mark a
    // deliberately closed stream as failed and wake the window's thread.
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_write_callback(s.stream, nullptr, nullptr);
    pa_stream_set_buffer_attr_callback(s.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream)))
        pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
}

// Window's thread only. The event is posted, so its handler runs later from the event loop, not
// under a mainloop lock the caller may hold. Without a target the header is still marked done.
void PulseWaveAudioImpl::deliver(PulseStream& s, WaveHeader* h)
{
    detail::markDone(*h);
    --s.outstanding;
    if (s.target != nullptr)
        QCoreApplication::postEvent(s.target, new WaveEvent(s.input ? MM_WIM_DATA : MM_WOM_DONE, &s, h));
}

// Needs no lock: the audio thread only pushes to `done` and the window's thread only pops.
void PulseWaveAudioImpl::drainDone(PulseStream& s)
{
    while (const auto h = s.done.pop())
        deliver(s, *h);
}

// Lock held, or the stream gone. Hands back every buffer the device holds,
// in queue order.
void PulseWaveAudioImpl::reclaim(PulseStream& s)
{
    // Oldest first. With A finished, B written but perhaps unheard, C partly copied and D
    // untouched, they come from `done`, `unplayed`, `current` and `pending`, so the target gets A,
    // B, C, D.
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
    // Popping `pending` is otherwise the audio thread's part; the lock keeps the queue at one
    // consumer.
    while (const auto h = s.pending.pop())
        deliver(s, *h);
    // Both counters restart together. With 4000 bytes queued and 1000 taken, keeping them would
    // make outWaitingBytes report 3000 bytes that were handed back.
    s.queuedBytes = 0;
    s.takenBytes.store(0, std::memory_order_relaxed);
    s.ranDry.store(false, std::memory_order_relaxed);
}

void PulseWaveAudioImpl::onWake()
{
    std::uint64_t count = 0;
    // Read before the flag is cleared. The other way round, a wake in between would set the flag
    // and have its write swallowed here, and every later `wake` would skip its write.
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    // Taken before draining: what finishes after this wakes again. An exchange,
    // so that what the audio thread pushed before its skipped write is seen.
    wakePending.exchange(false, std::memory_order_acq_rel);
    // Play first: a play buffer that waited for a recorded block's wake
    // finished before that block, and the loop reads the play queue then.
    for (const bool input : {false, true}) {
        // Delivery only posts events, so no handler can open a device and grow `streams` during
        // this walk.
        for (const auto& sp : streams) {
            PulseStream& s = *sp;
            if (!s.open || s.input != input)
                continue;
            // `reclaimed` keeps a failed stream from being reclaimed and logged again at each
            // later wake.
            if (s.failed.load(std::memory_order_acquire) && !s.reclaimed)
                reclaimFailed(s);
            else
                drainDone(s);
        }
    }
    // After the buffers: the callback may list devices, which waits for the server.
    if (devicesChangedPending.exchange(false, std::memory_order_acq_rel) && devicesChanged)
        devicesChanged();
}

// Lock held. A play buffer waiting for a recorded block's wake goes now.
void PulseWaveAudioImpl::wakeForStoppedRecording()
{
    // Called once `capturing` is off, when this stream will bring no recorded block for the
    // finished play buffer's wake to ride on.
    if (playDoneWaiting)
        wakeNow();
}

// Reached from onWake or from `close`, whichever notices the failure first. `failed` stays set, so
// queueBuffer accepts nothing more for this stream.
void PulseWaveAudioImpl::reclaimFailed(PulseStream& s)
{
    std::string cause;
    {
        MainloopLock lock(loop());
        reclaim(s);
        s.capturing = false;
        s.reclaimed = true;
        // The context may already be gone, and then the log line has no cause. The error is read
        // under the lock because it belongs to the shared context.
        if (context() != nullptr)
            cause = pa_strerror(pa_context_errno(context()));
    }
    // Written after the unlock: the audio thread never waits for a log line.
    log::failure(log::kAudio, (s.input ? "recording from " : "playing to ") + s.deviceName + " stopped", cause);
}

// Lock held. Does nothing unless the stream is ready, and the server's answer is not awaited.
void PulseWaveAudioImpl::setCorked(PulseStream& s, bool corked)
{
    if (s.stream != nullptr && pa_stream_get_state(s.stream) == PA_STREAM_READY)
        dropOperation(pa_stream_cork(s.stream, corked ? 1 : 0, nullptr, nullptr));
}

void PulseWaveAudioImpl::flush(PulseStream& s)
{
    if (s.stream != nullptr && pa_stream_get_state(s.stream) == PA_STREAM_READY)
        dropOperation(pa_stream_flush(s.stream, nullptr, nullptr));
}

// Checks the server first, then the id, then the format. After a failed listing each query tries
// again, so devices return once the server does.
MmResult PulseWaveAudioImpl::query(bool input, unsigned id, const WaveFormat& format)
{
    const auto& list = devices(input);
    if (!reachable && !refresh())
        return kNoDriver;
    // `list` refers to the member, so after a refresh this tests the new listing.
    if (id >= list.size())
        return kBadDeviceId;
    return isSupportedPcm(format) ? kNoError : kBadFormat;
}

// Creates the stream, connects it and waits until the server accepts or refuses it. `handle` is
// set only on success; on failure the unfinished PulseStream is destroyed on return.
MmResult PulseWaveAudioImpl::open(void*& handle, bool input, unsigned id, const WaveFormat& format, QObject* target)
{
    if (const MmResult r = query(input, id, format))
        return r;
    // The id was just checked against this listing, which `devices` returns without a refresh.
    const std::string name = devices(input)[id].name;
    // One open stream per device and direction; the same name may be open once for recording and
    // once for playing.
    for (const auto& s : streams)
        if (s->open && s->input == input && s->deviceName == name)
            return kAllocated;

    auto s = std::make_unique<PulseStream>();
    s->impl = this;
    s->input = input;
    s->deviceName = name;
    s->format = format;
    s->target = target;
    // 8-bit sound is played as 16-bit, so fillPlay writes two bytes for each buffer byte.
    s->widened = !input && format.bitsPerSample == 8;
    // Unsigned 8-bit silence is 128, but widened play data is signed, where silence is 0: widen8
    // turns 128 into 0.
    s->silence = input && format.bitsPerSample == 8 ? 128 : 0;

    MainloopLock lock(loop());
    if (!ensureContext())
        return kNoDriver;
    pa_sample_spec sampleSpec{};
    sampleSpec.format = format.bitsPerSample == 8 && !s->widened ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleSpec.rate = format.samplesPerSec;
    sampleSpec.channels = static_cast<std::uint8_t>(format.channels);
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    s->stream = pa_stream_new(context(), input ? "record" : "play", &sampleSpec, &map);
    if (s->stream == nullptr) {
        log::failure(log::kAudio, "cannot create a stream for " + name, pa_strerror(pa_context_errno(context())));
        return kNoMemory;
    }
    pa_stream_set_state_callback(s->stream, &PulseWaveAudioImpl::onStreamState, s.get());

    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server; the fields that matter for the direction are set
    // below.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const pa_usec_t chunk = static_cast<pa_usec_t>(options.recordChunkMs) * PA_USEC_PER_MSEC;
    // A low-delay loop: one wake per block on each stream, and less held ahead.
    const bool lowDelay = lowDelayBlock != 0;
    const auto ms = [](unsigned n) { return static_cast<pa_usec_t>(n) * PA_USEC_PER_MSEC; };
    const auto chunkBytes = [&] {
        const std::size_t frame = pa_frame_size(&sampleSpec);
        // Rounded down to whole frames, at least one: with 4-byte frames, 482 gives 480 and 3
        // gives 4.
        return lowDelay ? static_cast<std::uint32_t>(std::max<std::size_t>(lowDelayBlock / frame, 1) * frame)
                        : static_cast<std::uint32_t>(pa_usec_to_bytes(chunk, &sampleSpec));
    };
    int rc = 0;
    if (input) {
        attr.fragsize = chunkBytes();
        pa_stream_set_read_callback(s->stream, &PulseWaveAudioImpl::onRead, s.get());
        // Recording starts corked and waits for inStart. Playing runs at once, fed silence by
        // fillPlay until buffers come. DONT_MOVE keeps the stream on the device that `deviceName`
        // records.
        rc = pa_stream_connect_record(s->stream, name.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE));
    } else {
        const pa_usec_t latency = ms(lowDelay ? options.lowDelayPlayLatencyMs : options.playLatencyMs);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &sampleSpec));
        attr.minreq = chunkBytes();
        // Counted in the server's format, as fillPlay spends it: 10 ms of 48000 Hz mono is 960
        // bytes, also for widened 8-bit sound.
        s->marginBytes =
            pa_usec_to_bytes(ms(lowDelay ? options.lowDelayUnderrunMarginMs : options.underrunMarginMs), &sampleSpec);
        s->startMarginBytes =
            pa_usec_to_bytes(ms(lowDelay ? options.lowDelayStartMarginMs : options.startMarginMs), &sampleSpec);
        pa_stream_set_write_callback(s->stream, &PulseWaveAudioImpl::onWrite, s.get());
        pa_stream_set_buffer_attr_callback(s->stream, &PulseWaveAudioImpl::onBufferAttr, s.get());
        rc = pa_stream_connect_playback(s->stream, name.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr, nullptr);
    }
    // Waiting releases the lock, so callbacks already run here. The state is tested again because
    // the wait can also end by failure or timeout.
    const bool ready = rc >= 0 && connection->waitFor([&] {
        const pa_stream_state_t st = pa_stream_get_state(s->stream);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }) && pa_stream_get_state(s->stream) == PA_STREAM_READY;
    if (!ready) {
        // Error and state are read before `detach`, which clears the stream pointer and may change
        // the context's error.
        const int err = pa_context_errno(context());
        // A connect that was accepted but is still pending has no error of its own to report.
        const bool timedOut = rc >= 0 && PA_STREAM_IS_GOOD(pa_stream_get_state(s->stream));
        // The callbacks hold the address of `*s`, which is destroyed on return.
        detach(*s);
        log::failure(log::kAudio, "cannot open " + name, timedOut ? pulse::noAnswerText() : pa_strerror(err));
        // A lost context means no device can be used; PA_ERR_NOENTITY means that this one vanished
        // after it was listed.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context())))
            return kNoDriver;
        return err == PA_ERR_NOENTITY ? kBadDeviceId : kError;
    }
    // The callback reports only later changes, so the granted tlength is read here. releasePlayed
    // needs it to tell when a buffer has left the server.
    if (!input)
        onBufferAttr(s->stream, s.get());
    handle = s.get();
    // Still under the lock, because recordWakeComing walks `streams` on the audio thread.
    streams.push_back(std::move(s));
    return kNoError;
}

// Takes no lock. A stream that fails just after the check below still gives this buffer back,
// since onWake reclaims `pending` later on this same thread.
MmResult PulseWaveAudioImpl::queueBuffer(PulseStream* s, WaveHeader& header)
{
    if (s == nullptr)
        return kInvalidHandle;
    if (const MmResult r = detail::checkQueueable(s, header, s->format.blockAlign))
        return r;
    if (s->failed.load(std::memory_order_acquire))
        return kNoDriver;
    if (s->outstanding >= PulseWaveAudio::kMaxQueued)
        return kNoMemory;
    // takeRecorded appends at bytesRecorded, so a reused buffer must start from zero.
    if (s->input)
        header.bytesRecorded = 0;
    // The header is complete before the push; from then on the audio thread may use it.
    detail::markQueued(header);
    ++s->outstanding;
    if (!s->input)
        s->queuedBytes += header.bufferLength;
    s->pending.push(&header);  // cannot be full: outstanding bounds it
    return kNoError;
}

// Refuses while the device holds buffers, so callers reset first. A failed stream is reclaimed
// here instead, as nothing would finish its buffers.
MmResult PulseWaveAudioImpl::close(PulseStream* s)
{
    if (s == nullptr)
        return kInvalidHandle;
    if (s->failed.load(std::memory_order_acquire) && !s->reclaimed)
        reclaimFailed(*s);
    drainDone(*s);
    if (s->outstanding > 0)
        return kStillPlaying;
    MainloopLock lock(loop());
    detach(*s);
    // The object is not freed here: events already posted may still carry its address.
    s->open = false;
    return kNoError;
}

}  // namespace detail

using detail::DeviceEntry;
using detail::MainloopLock;
using detail::PulseStream;

PulseWaveAudio::PulseWaveAudio() : PulseWaveAudio(Options{})
{ }

PulseWaveAudio::PulseWaveAudio(Options options)
    : impl_(std::make_unique<detail::PulseWaveAudioImpl>(std::move(options)))
{
    // A failed start is not reported here; it shows later as empty lists and kNoDriver.
    impl_->start();
}

PulseWaveAudio::~PulseWaveAudio()
{
    impl_->shutDown();
}

bool PulseWaveAudio::serverAnswers()
{
    return impl_->serverAnswers();
}

// The callback runs on the window's thread, from onWake. An empty function ends the calls.
void PulseWaveAudio::watchDevices(std::function<void()> changed)
{
    impl_->devicesChanged = std::move(changed);
    if (!impl_->started() || !impl_->devicesChanged)
        return;
    MainloopLock lock(impl_->loop());
    if (impl_->ensureContext())
        impl_->subscribe();
}

// Counting renews the play list as well, so ids of both directions should be taken again
// afterwards. An unreachable server counts as no devices.
unsigned PulseWaveAudio::inDeviceCount()
{
    impl_->refresh();
    return static_cast<unsigned>(impl_->listing.sources.size());
}

unsigned PulseWaveAudio::outDeviceCount()
{
    impl_->refresh();
    return static_cast<unsigned>(impl_->listing.sinks.size());
}

namespace {
MmResult capsOf(const std::vector<DeviceEntry>& list, unsigned id, DeviceCaps& caps)
{
    if (id >= list.size())
        return kBadDeviceId;
    caps.productName = list[id].description;
    caps.name = list[id].name;
    // Not asked of the device: the server converts between formats.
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

// `device` is left unchanged on failure.
MmResult PulseWaveAudio::inOpen(HWaveIn& device, unsigned id, const WaveFormat& format, QObject* target)
{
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
    // A closed handle is not found, so headers must be unprepared before the device is closed.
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
    MainloopLock lock(impl_->loop());
    // Until this is set, readAvailable drops what arrives. Sound that finds no queued buffer is
    // lost, so add buffers before starting.
    s->capturing = true;
    impl_->setCorked(*s, false);
    return kNoError;
}

// Ends recording but keeps the empty buffers queued for the next inStart.
MmResult PulseWaveAudio::inStop(HWaveIn device)
{
    PulseStream* s = impl_->find(device, true);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop());
    // Fetches what has already arrived while `capturing` still holds; afterwards it would be
    // dropped.
    if (s->capturing && s->stream != nullptr && !s->failed.load(std::memory_order_acquire))
        detail::PulseWaveAudioImpl::readAvailable(*s, s->stream);
    s->capturing = false;
    impl_->wakeForStoppedRecording();
    impl_->setCorked(*s, true);
    // Otherwise old sound could open the next recording.
    impl_->flush(*s);
    impl_->drainDone(*s);
    // A partly filled buffer goes back after the full ones: 200 bytes in a buffer of 480 return
    // with bytesRecorded 200.
    if (s->current != nullptr && s->current->bytesRecorded > 0) {
        impl_->deliver(*s, s->current);
        s->current = nullptr;
    }
    return kNoError;
}

// Unlike inStop, leaves unread sound behind and hands back every buffer, empty ones included.
MmResult PulseWaveAudio::inReset(HWaveIn device)
{
    PulseStream* s = impl_->find(device, true);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop());
    s->capturing = false;
    impl_->wakeForStoppedRecording();
    impl_->setCorked(*s, true);
    impl_->flush(*s);
    impl_->reclaim(*s);
    return kNoError;
}

MmResult PulseWaveAudio::inClose(HWaveIn device)
{
    return impl_->close(impl_->find(device, true));
}

// Queued buffers stay with the device and go on after outRestart.
MmResult PulseWaveAudio::outPause(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop());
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
    MainloopLock lock(impl_->loop());
    impl_->setCorked(*s, false);
    return kNoError;
}

// Hands back all buffers and drops what the server still holds. A paused stream stays paused.
MmResult PulseWaveAudio::outReset(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr)
        return kInvalidHandle;
    MainloopLock lock(impl_->loop());
    impl_->reclaim(*s);
    s->offset = 0;
    // Puts fillPlay back to its opening state: the next data waits for startMarginBytes of
    // silence, not marginBytes. `written` keeps counting.
    s->starved = true;
    s->prerolling = false;
    s->started = false;
    impl_->flush(*s);
    return kNoError;
}

MmResult PulseWaveAudio::outClose(HWaveOut device)
{
    return impl_->close(impl_->find(device, false));
}

// Queued bytes not yet copied to the server: 1920 queued and 1440 taken give 480. After running
// dry it returns 0 once, even if new buffers were queued since.
std::uint32_t PulseWaveAudio::outWaitingBytes(HWaveOut device)
{
    PulseStream* s = impl_->find(device, false);
    if (s == nullptr || s->ranDry.exchange(false, std::memory_order_relaxed))
        return 0;
    const std::uint64_t taken = s->takenBytes.load(std::memory_order_acquire);
    return s->queuedBytes > taken ? static_cast<std::uint32_t>(s->queuedBytes - taken) : 0;
}

// Read in `open`, so streams already open keep their sizes. Zero restores the normal ones.
void PulseWaveAudio::setLowDelayBlock(std::uint32_t blockBytes)
{
    impl_->lowDelayBlock = blockBytes;
}

std::unique_ptr<WaveAudio> createSystemWaveAudio()
{
    return std::make_unique<PulseWaveAudio>();
}

}  // namespace platform
