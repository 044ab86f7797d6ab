#pragma once
// The one way to the sound server, for the audio devices, their device lists
// and the virtual microphone: libpulse's mainloop on a thread of its
// own, one context, waits with one time limit, the listing of what the
// server holds and the loading of modules. Every failure is logged
// (platform/log/Log.h) with the server's own text. No Qt.
//
// Functions marked "lock held" run with the mainloop lock (MainloopLock) held
// by the calling thread, never on the connection's own thread.

#include "platform/pulse/ThreadedMainloop.h"

#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pulse {

// How long any one answer of the server is waited for.
inline constexpr unsigned kServerTimeoutMs = 5000;

// The cause given when the server did not answer in time.
std::string noAnswerText();

class MainloopLock {
public:
    explicit MainloopLock(ThreadedMainloop* loop) : loop_(loop) { loop_->lock(); }
    ~MainloopLock() { loop_->unlock(); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    ThreadedMainloop* loop_;
};

// A sink or a source.
struct DeviceEntry {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;  // the name when the server gives none
    bool monitor = false;     // a source that is a sink's monitor
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    std::string owner;  // the property list() was asked for, empty when absent
};

struct ModuleEntry {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string argument;
};

struct StreamEntry {
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    std::string owner;
};

struct ClientEntry {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string owner;
    // What libpulse reports of the client's process (empty when absent).
    std::string processId;
    std::string processBinary;
    std::string machineId;
};

// What list() found, in the server's order.
struct ServerListing {
    std::string defaultSource;
    std::string defaultSink;
    std::vector<DeviceEntry> sources;
    std::vector<DeviceEntry> sinks;
    std::vector<ModuleEntry> modules;
    std::vector<StreamEntry> sinkInputs;
    std::vector<ClientEntry> clients;
};

// The parts list() asks for, or-ed together.
enum ListPart : unsigned {
    kListDefaults = 1u << 0,
    kListSources = 1u << 1,
    kListSinks = 1u << 2,
    kListModules = 1u << 3,
    kListSinkInputs = 1u << 4,
    kListClients = 1u << 5,
};

class ServerConnection {
public:
    // Starts libpulse's thread, named `threadName`. Failures go to the log
    // under `category` ("cannot create the sound-server mainloop", "cannot
    // start " + `threadRole`); connect() then fails without another line.
    ServerConnection(std::string_view category, const char* threadName, std::string_view threadRole);
    // Ends the context (without a last state callback) and the thread. The
    // lock must not be held.
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    bool started() const { return loop_ != nullptr; }
    ThreadedMainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_; }
    // The mainloop thread's kernel id, 0 when it did not start.
    pid_t threadId() const { return loop_ != nullptr ? loop_->threadId() : 0; }

    // Lock held.
    bool ready() const;
    // Lock held. Ends any context and connects a new one named `clientName`
    // with `properties` (may be null) to `server` (empty: libpulse's
    // default), without starting a server, and waits until it is ready.
    // False when it is not; the log then has `failureWhat` with cause().
    bool connect(const std::string& server, const std::string& clientName, const pa_proplist* properties,
        std::string_view failureWhat);
    // Lock held. As connect(), without waiting and without logging: the
    // answer comes later through ready() or connecting(). False when the
    // attempt could not even begin.
    bool beginConnect(const std::string& server, const std::string& clientName);
    // Lock held. A connection begun is still on its way (neither ready nor failed).
    bool connecting() const;
    // Lock held. Ends the context without a last state callback.
    void disconnect();

    // Lock held. Waits until `done` holds, the context fails or the server
    // has not answered for kServerTimeoutMs; callbacks that change what
    // `done` reads signal the mainloop. Returns `done` at the end.
    template <typename Pred>
    bool waitFor(Pred done);

    // Lock held. Why the last call failed: the server's text, or that it did
    // not answer in time.
    std::string cause() const;
    // The last line logged, without its category; empty when none.
    const std::string& lastFailure() const { return lastFailure_; }
    // Logs `what` with `why` under this connection's category and keeps it
    // as lastFailure().
    void fail(std::string_view what, std::string_view why);

    // Lock held. Lists `parts` (ListPart) into `out`; the owner fields come
    // from the property `ownerProperty` (may be null). False, logged with
    // `failureWhat`, when the server did not answer them all.
    bool list(unsigned parts, ServerListing& out, const char* ownerProperty, std::string_view failureWhat);
    // Lock held. Loads module `name` with `argument`; its index in `index`.
    // False, logged as "the sound server refused <name> (<argument>)", when
    // the server did not.
    bool loadModule(const char* name, const std::string& argument, std::uint32_t& index);
    // Lock held. False, logged, when the server did not unload it.
    bool unloadModule(std::uint32_t index);

private:
    // Lock held. Waits for `op` until `done`; false when it could not start
    // or did not finish.
    bool finish(pa_operation* op, const bool& done);
    bool contextGood() const;
    static void waitWithTimeout(ThreadedMainloop* loop, bool (*check)(void*), void* data);

    std::string category_;
    std::unique_ptr<ThreadedMainloop> loop_;
    pa_context* context_ = nullptr;
    std::string creationCause_;  // errno's text when no context could be made
    bool timedOut_ = false;      // the last wait ended by the time limit
    std::string lastFailure_;
};

template <typename Pred>
bool ServerConnection::waitFor(Pred done)
{
    struct Check {
        Pred& done;
        const ServerConnection& self;
    } check{done, *this};
    waitWithTimeout(
        loop_.get(),
        [](void* data) {
            auto* c = static_cast<Check*>(data);
            return c->done() || !c->self.contextGood();
        },
        &check);
    const bool finished = done();
    timedOut_ = !finished && contextGood();
    return finished;
}

}  // namespace platform::pulse
