#pragma once
// Private to the PulseWaveAudio sources: the state behind the public class and
// the functions of its four parts, each in its own file:
//   PulseDeviceList.cpp       device listing                window thread
//   PulseConnection.cpp       mainloop, wake fd, context    window thread
//   PulseStreamCallbacks.cpp  stream callbacks              audio thread (libpulse's)
//   PulseWaveAudio.cpp        the WaveAudio calls, wakeups  window thread
// Members are grouped below by the thread that runs them. The two threads
// share only the SPSC queues, the `failed` flags and the wake fd; everything
// else the audio thread touches, the window thread touches only under the
// mainloop lock, while no callback runs.

#include "platform/audio/WaveAudio.h"
#include "platform/pulse/PulseOptions.h"
#include "platform/pulse/ServerConnection.h"
#include "platform/audio/SpscQueue.h"

#include <QSocketNotifier>

#include <pulse/pulseaudio.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::detail {

using pulse::DeviceEntry;
using pulse::MainloopLock;

// Lists sources (without monitors) and sinks, each default first, over a
// short-lived connection with a thread of its own, so that the audio thread
// never allocates for it. False (and empty lists) when the server cannot be
// asked; the log says why.
bool listDevices(const std::string& server, const std::string& client, pulse::ServerListing& out);

struct PulseWaveAudioImpl;

// One open device. Fields are grouped by the thread that owns them.
struct PulseStream {
    static constexpr unsigned kMax = kPulseMaxQueued;

    PulseWaveAudioImpl* impl = nullptr;
    bool input = false;
    std::string deviceName;
    WaveFormat format{};
    QObject* target = nullptr;
    unsigned char silence = 0;  // a silent byte of the stream's samples
    // play: 8-bit buffers go to the server as 16-bit samples, two stream
    // bytes for each buffer byte (a server may fill an 8-bit stream that
    // runs dry with zero bytes, full-scale DC).
    bool widened = false;
    pa_stream* stream = nullptr;

    // Window thread.
    bool open = true;
    bool reclaimed = false;         // buffers taken back after a failure
    unsigned outstanding = 0;       // queued and not yet handed back
    std::uint64_t queuedBytes = 0;  // play: buffer bytes queued since the open or last reset

    // Window thread -> audio thread: buffers to fill or play, in order.
    SpscQueue<WaveHeader*> pending{kMax};
    // Audio thread -> window thread: finished buffers, in order.
    SpscQueue<WaveHeader*> done{kMax};
    std::atomic<bool> failed{false};
    // Of queuedBytes, those copied into the stream (audio thread, then the
    // window thread under the mainloop lock at a reset).
    std::atomic<std::uint64_t> takenBytes{0};
    // Ran out of data after playing some, since the window thread last asked.
    std::atomic<bool> ranDry{false};

    // Audio thread; the window thread touches these only under the mainloop
    // lock, while no callback runs.
    WaveHeader* current = nullptr;     // being filled or played
    std::uint32_t offset = 0;          // play: bytes of `current` already written
    bool capturing = false;            // record: started
    std::uint64_t written = 0;         // play: bytes written to the stream
    bool starved = true;               // play: ran out of data (or never had any)
    bool prerolling = false;           // play: writing the margin before data resumes
    std::size_t prerollLeft = 0;       // play: bytes of that margin still to write
    std::size_t marginBytes = 0;       // play: the margin, whole frames
    std::size_t startMarginBytes = 0;  // play: the margin before the first data
    bool started = false;              // play: data has been written since open or reset
    std::uint64_t heldBytes = 0;       // play: the server's buffer (tlength)
    // Play buffers fully written but maybe not played yet, oldest first.
    struct Unplayed {
        WaveHeader* header;
        std::uint64_t end;  // `written` after its last byte
    };
    std::array<Unplayed, kMax> unplayed{};
    std::size_t unplayedHead = 0;
    std::size_t unplayedCount = 0;
};

struct PulseWaveAudioImpl {
    explicit PulseWaveAudioImpl(PulseOptions o) : options(std::move(o)) { }

    PulseOptions options;
    // The block of a low-delay loop that later opens serve; 0 for none.
    std::uint32_t lowDelayBlock = 0;
    // The audio thread and its context; null when start() failed.
    std::unique_ptr<pulse::ServerConnection> connection;
    int wakeFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    // Never shrinks, so a handle is never reused for another device.
    std::vector<std::unique_ptr<PulseStream>> streams;
    pulse::ServerListing listing;
    bool listed = false;
    bool reachable = false;
    // Set from a wake until the window's thread takes it: completions close
    // together share one system call and one wake of that thread.
    mutable std::atomic<bool> wakePending{false};
    // Audio thread: a finished play buffer waits for the next recorded block's
    // wake instead of waking the window's thread by itself, until its stream
    // has written playWaitUntil bytes.
    bool playDoneWaiting = false;
    const PulseStream* playWaitStream = nullptr;
    std::uint64_t playWaitUntil = 0;
    // Device events: set by the subscription on the audio thread, taken on
    // the window's thread, which then calls devicesChanged.
    std::function<void()> devicesChanged;
    std::atomic<bool> devicesChangedPending{false};
    const pa_context* subscribed = nullptr;  // the context that carries the subscription

    // --- connection (PulseConnection.cpp), window thread ---
    // Makes the wake fd and starts the mainloop thread. When that fails the
    // cause is logged and the layer answers as for an unreachable server.
    void start();
    bool started() const { return connection != nullptr; }
    pulse::ThreadedMainloop* loop() const { return connection->loop(); }
    pa_context* context() const { return connection->context(); }
    // Closes every device and the connection, then stops the mainloop thread.
    void shutDown();
    // Lock held. A context that failed (server gone) is replaced.
    bool ensureContext();
    // Whether the server answers, asked without waiting: a failed context is
    // replaced by a connection begun in the background.
    bool serverAnswers();
    // Lock held. Subscribes the ready context to device events, once per context.
    void subscribe();
    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* ud);

    // --- stream callbacks (PulseStreamCallbacks.cpp), audio thread ---
    void wake() const;  // any thread
    static void onStreamState(pa_stream* p, void* ud);
    static void fillPlay(PulseStream& s, char* dst, std::size_t n);
    static void onBufferAttr(pa_stream* p, void* ud);
    // The length of the last buffer handed back, 0 for none.
    static std::uint32_t releasePlayed(PulseStream& s);
    // True when a recorded block will wake the window's thread within a block.
    bool recordWakeComing() const;
    void wakeForPlayed(const PulseStream& s, std::uint32_t blockBytes);
    void wakeNow();
    static void onWrite(pa_stream* p, std::size_t nbytes, void* ud);
    static bool takeRecorded(PulseStream& s, const char* src, std::size_t n);
    // Reads up to `limit` bytes (at least whole fragments). Also from inStop,
    // under the lock, for the bytes the server still holds.
    static bool readAvailable(PulseStream& s, pa_stream* p, std::size_t limit = SIZE_MAX);
    static void onRead(pa_stream* p, std::size_t nbytes, void* ud);

    // --- the WaveAudio calls (PulseWaveAudio.cpp), window thread ---
    bool refresh();
    const std::vector<DeviceEntry>& devices(bool input);
    PulseStream* find(const void* handle, bool input) const;
    // Lock held.
    static void detach(PulseStream& s);
    void deliver(PulseStream& s, WaveHeader* h);
    void drainDone(PulseStream& s);
    // Lock held, or the stream gone. Hands back every buffer the device holds,
    // in queue order.
    void reclaim(PulseStream& s);
    void onWake();
    // Lock held, after a record stream stopped capturing.
    void wakeForStoppedRecording();
    // Once a stream failed: hands back its buffers and logs why.
    void reclaimFailed(PulseStream& s);
    void setCorked(PulseStream& s, bool corked);
    void flush(PulseStream& s);
    MmResult query(bool input, unsigned id, const WaveFormat& format);
    MmResult open(void*& handle, bool input, unsigned id, const WaveFormat& format, QObject* target);
    MmResult queueBuffer(PulseStream* s, WaveHeader& header);
    MmResult close(PulseStream* s);
};

}  // namespace platform::detail
