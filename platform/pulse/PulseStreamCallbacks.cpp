// The audio-thread side of PulseWaveAudio: the stream callbacks, run by
// libpulse's mainloop thread with the mainloop lock held. They move buffers
// between the SPSC queues and the streams and wake the window's thread through
// the eventfd; nothing here allocates, logs or waits for the window's thread.
// readAvailable is also called on the window's thread, under the lock.

#include "platform/pulse/PulseWaveAudioImpl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::detail {

void PulseWaveAudioImpl::wake() const
{
    if (wakePending.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void PulseWaveAudioImpl::onStreamState(pa_stream* p, void* ud)
{
    auto* s = static_cast<PulseStream*>(ud);
    const pa_stream_state_t st = pa_stream_get_state(p);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        s->failed.store(true, std::memory_order_release);
        s->impl->wake();
    }
    s->impl->loop()->signal();
}

namespace {

// Unsigned 8-bit samples as signed 16-bit little-endian ones.
void widen8(char* dst, const unsigned char* src, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        dst[2 * i] = 0;
        dst[2 * i + 1] = static_cast<char>(static_cast<unsigned char>(src[i] ^ 0x80u));
    }
}

}  // namespace

// Copies queued play data into `dst`, silence where there is none. After
// running dry, data starts only after a margin of further silence, so
// that the next buffers have time to arrive: without it the stream would
// keep starting each buffer just in time and click at every small delay.
void PulseWaveAudioImpl::fillPlay(PulseStream& s, char* dst, std::size_t n)
{
    std::size_t pos = 0;
    std::uint64_t taken = 0;  // buffer bytes
    while (pos < n) {
        if (s.current == nullptr) {
            if (s.starved) {
                if (s.pending.empty())
                    break;
                if (!s.prerolling) {
                    s.prerolling = true;
                    s.prerollLeft = s.started ? s.marginBytes : s.startMarginBytes;
                    s.started = true;
                }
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
                s.ranDry.store(true, std::memory_order_relaxed);
                break;
            }
            s.current = *next;
            s.offset = 0;
        }
        WaveHeader& h = *s.current;
        if (s.widened) {
            const std::size_t take = std::min<std::size_t>((n - pos) / 2, h.bufferLength - s.offset);
            widen8(dst + pos, reinterpret_cast<const unsigned char*>(h.data) + s.offset, take);
            pos += 2 * take;
            taken += take;
            s.offset += static_cast<std::uint32_t>(take);
        } else {
            const std::size_t take = std::min<std::size_t>(n - pos, h.bufferLength - s.offset);
            std::memcpy(dst + pos, h.data + s.offset, take);
            pos += take;
            taken += take;
            s.offset += static_cast<std::uint32_t>(take);
        }
        if (s.offset == h.bufferLength) {
            s.unplayed[(s.unplayedHead + s.unplayedCount) % s.unplayed.size()] = {&h, s.written + pos};
            ++s.unplayedCount;
            s.current = nullptr;
        }
    }
    std::memset(dst + pos, s.silence, n - pos);
    s.written += n;
    if (taken > 0)
        s.takenBytes.store(s.takenBytes.load(std::memory_order_relaxed) + taken, std::memory_order_release);
}

void PulseWaveAudioImpl::onBufferAttr(pa_stream* p, void* ud)
{
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(p);
    static_cast<PulseStream*>(ud)->heldBytes = attr != nullptr ? attr->tlength : 0;
}

// Hands back the play buffers the server has consumed: it never holds more
// than tlength bytes, so everything up to written - tlength has left it.
std::uint32_t PulseWaveAudioImpl::releasePlayed(PulseStream& s)
{
    std::uint32_t last = 0;
    while (s.unplayedCount > 0 && s.unplayed[s.unplayedHead].end + s.heldBytes <= s.written) {
        last = s.unplayed[s.unplayedHead].header->bufferLength;
        s.done.push(s.unplayed[s.unplayedHead].header);
        s.unplayedHead = (s.unplayedHead + 1) % s.unplayed.size();
        --s.unplayedCount;
    }
    return last;
}

void PulseWaveAudioImpl::onWrite(pa_stream* p, std::size_t nbytes, void* ud)
{
    auto* s = static_cast<PulseStream*>(ud);
    const std::size_t frame = s->format.blockAlign * (s->widened ? 2u : 1u);
    while (nbytes >= frame) {
        void* buf = nullptr;
        std::size_t n = nbytes;
        if (pa_stream_begin_write(p, &buf, &n) < 0 || buf == nullptr)
            break;
        n = std::min(n, nbytes);
        n -= n % frame;
        if (n == 0) {
            pa_stream_cancel_write(p);
            break;
        }
        fillPlay(*s, static_cast<char*>(buf), n);
        if (pa_stream_write(p, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        nbytes -= n;
    }
    PulseWaveAudioImpl& impl = *s->impl;
    if (const std::uint32_t released = releasePlayed(*s))
        impl.wakeForPlayed(*s, s->widened ? 2 * released : released);
    else if (impl.playDoneWaiting && impl.playWaitStream == s && s->written >= impl.playWaitUntil)
        impl.wakeNow();
}

bool PulseWaveAudioImpl::recordWakeComing() const
{
    for (const auto& sp : streams) {
        const PulseStream& s = *sp;
        if (s.input && s.stream != nullptr && s.capturing && !s.failed.load(std::memory_order_relaxed) &&
            (s.current != nullptr || !s.pending.empty()))
            return true;
    }
    return false;
}

// Play and record run at one block rate, so a finished play buffer rides on
// the next recorded block's wake: half the wakes of the window's thread. It
// waits at most one block of played sound (the microphone may fall silent);
// one finishing while another waits, or while nothing records, wakes at once.
void PulseWaveAudioImpl::wakeForPlayed(const PulseStream& s, std::uint32_t blockBytes)
{
    if (!playDoneWaiting && recordWakeComing()) {
        playDoneWaiting = true;
        playWaitStream = &s;
        playWaitUntil = s.written + blockBytes;
        return;
    }
    wakeNow();
}

void PulseWaveAudioImpl::wakeNow()
{
    playDoneWaiting = false;
    wake();
}

// Stores recorded bytes (null: a gap, stored as silence) in the queued
// buffers; bytes with no buffer to go to are lost, as on a real device.
bool PulseWaveAudioImpl::takeRecorded(PulseStream& s, const char* src, std::size_t n)
{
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

bool PulseWaveAudioImpl::readAvailable(PulseStream& s, pa_stream* p, std::size_t limit)
{
    bool any = false;
    // Stopping at the limit spares a last empty peek (each libpulse call costs a system call).
    for (std::size_t taken = 0; taken < limit;) {
        const void* data = nullptr;
        std::size_t n = 0;
        if (pa_stream_peek(p, &data, &n) < 0 || n == 0)
            break;
        if (s.capturing)
            any |= takeRecorded(s, static_cast<const char*>(data), n);
        pa_stream_drop(p);
        taken += n;
    }
    return any;
}

void PulseWaveAudioImpl::onRead(pa_stream* p, std::size_t nbytes, void* ud)
{
    auto* s = static_cast<PulseStream*>(ud);
    if (readAvailable(*s, p, nbytes))
        s->impl->wakeNow();
}

}  // namespace platform::detail
