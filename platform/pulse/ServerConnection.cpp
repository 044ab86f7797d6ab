/*
 * Turns libpulse's asynchronous requests into calls that wait for their answer, over one context
 * run by a mainloop thread of its own. The constructor starts that thread, connect or beginConnect
 * makes the context, and the list and module calls then need it. Requests are made with the
 * mainloop lock held; callbacks on the loop's thread store results in structs on the waiting
 * caller's stack and signal it. A request must therefore be finished or cancelled before its call
 * returns. Failures are logged and kept as text, with the cause taken from the timeout flag, the
 * context's error or a failed context creation.
 */
#include "platform/pulse/ServerConnection.h"

#include "platform/log/Log.h"

#include <unistd.h>

#include <cerrno>

namespace platform::pulse {

namespace {

// errno's text when the failed call set it. libpulse's constructors return
// null without promising errno, so it is cleared before them.
std::string causeFromErrno()
{
    return errno != 0 ? log::errnoText(errno) : std::string();
}

std::string propertyOf(const pa_proplist* props, const char* name)
{
    // A null list, a null name and a property that is not set all give an empty string, so callers
    // need no check of their own.
    const char* value = props != nullptr && name != nullptr ? pa_proplist_gets(props, name) : nullptr;
    return value != nullptr ? value : "";
}

// Where the list callbacks put what they find; they run on the connection's
// thread while the caller waits.
struct ListState {
    ServerListing* out;
    const char* ownerProperty;
    ThreadedMainloop* loop;
    // Queries begun whose final callback has not come yet; the wait in list() ends when this is
    // back to 0.
    int pending = 0;
    bool failed = false;

    void end(int eol)
    {
        // libpulse passes a positive eol after the last entry and a negative one on an error. Both
        // count the query as ended, so one failed query cannot keep the caller waiting for the
        // full timeout.
        failed |= eol < 0;
        --pending;
        loop->signal();
    }
};

DeviceEntry deviceEntry(std::uint32_t index, const char* name, const char* description, std::uint32_t ownerModule,
    const pa_proplist* props, const char* ownerProperty)
{
    DeviceEntry e;
    e.index = index;
    e.name = name != nullptr ? name : "";
    // Uses the name already stored above, so a device without a description still has something to
    // show.
    e.description = description != nullptr ? description : e.name;
    e.ownerModule = ownerModule;
    e.owner = propertyOf(props, ownerProperty);
    return e;
}

}  // namespace

std::string noAnswerText()
{
    return "no answer within " + std::to_string(kServerTimeoutMs) + " ms";
}

ServerConnection::ServerConnection(std::string_view category, const char* threadName, std::string_view threadRole)
    : category_(category)
{
    // The loop stays local until its thread runs. A null loop_ thus marks a connection that never
    // started, which connect, beginConnect and the destructor test for.
    auto loop = std::make_unique<ThreadedMainloop>();
    std::string why;
    if (!loop->start(threadName, why)) {
        // A null api() means that the mainloop was never created; otherwise only its thread could
        // not be started.
        fail(loop->api() == nullptr ? "cannot create the sound-server mainloop"
                                    : "cannot start " + std::string(threadRole),
            why);
        return;
    }
    loop_ = std::move(loop);
}

ServerConnection::~ServerConnection()
{
    if (loop_ == nullptr)
        return;
    {
        // The context is taken down under the lock, because the loop's thread may be using it. The
        // lock is released before the loop is destroyed: stopping a libpulse thread while holding
        // its lock would deadlock.
        MainloopLock lock(loop_.get());
        disconnect();
    }
    loop_.reset();  // the thread ends while every member it may reach still stands
}

void ServerConnection::fail(std::string_view what, std::string_view why)
{
    log::failure(category_, what, why);
    lastFailure_ = std::string(what);
    if (!why.empty())
        lastFailure_ += ": " + std::string(why);
}

bool ServerConnection::contextGood() const
{
    // Good covers the connecting states as well as ready; a context not yet connected, failed or
    // terminated is not good.
    return context_ != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool ServerConnection::ready() const
{
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void ServerConnection::disconnect()
{
    if (context_ == nullptr)
        return;
    // The callback goes first, so that the state change caused by disconnecting no longer signals
    // anyone. Clearing the pointer at the end makes a second call do nothing.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool ServerConnection::connecting() const
{
    // Good but not ready leaves just the steps in between, such as authorizing; a failed context
    // does not count as connecting.
    return contextGood() && !ready();
}

bool ServerConnection::beginConnect(const std::string& server, const std::string& clientName)
{
    // An existing context is dropped even when it is ready, so callers should check its state
    // before they come here.
    disconnect();
    if (loop_ == nullptr)
        return false;
    timedOut_ = false;
    context_ = pa_context_new(loop_->api(), clientName.c_str());
    if (context_ == nullptr)
        return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* ud) { static_cast<ThreadedMainloop*>(ud)->signal(); }, loop_.get());
    // True means only that the attempt has begun. Nothing waits or is logged here; the caller
    // learns the outcome later from connecting() and ready(). An empty server name becomes null,
    // which lets libpulse choose its default server, and the flag keeps it from launching one.
    return pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >=
           0;
}

bool ServerConnection::connect(const std::string& server, const std::string& clientName, const pa_proplist* properties,
    std::string_view failureWhat)
{
    disconnect();
    if (loop_ == nullptr)
        return false;  // the constructor said why
    timedOut_ = false;
    pa_mainloop_api* api = loop_->api();
    errno = 0;
    context_ = properties != nullptr ? pa_context_new_with_proplist(api, clientName.c_str(), properties)
                                     : pa_context_new(api, clientName.c_str());
    if (context_ == nullptr) {
        // Without a context there is nothing to ask for an error later, so the text is stored for
        // cause().
        creationCause_ = causeFromErrno();
        fail("cannot create a sound-server context", creationCause_);
        return false;
    }
    pa_context_set_state_callback(
        context_, [](pa_context*, void* ud) { static_cast<ThreadedMainloop*>(ud)->signal(); }, loop_.get());
    // A refused connect skips the wait. After a failure the context stays in place until the next
    // connect or disconnect, so that cause() can still read its error.
    const bool isReady =
        pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        waitFor([this] { return ready(); });
    if (!isReady)
        fail(failureWhat, cause());
    return isReady;
}

std::string ServerConnection::cause() const
{
    if (context_ == nullptr)
        return creationCause_;
    // Tested before the context's error, since a server that merely stays silent need not have set
    // one.
    if (timedOut_)
        return noAnswerText();
    return pa_strerror(pa_context_errno(context_));
}

// The caller holds the mainloop lock, which the wait gives up while it sleeps; without that no
// callback could run. The function does not return which of the two ended it, the condition or the
// time.
void ServerConnection::waitWithTimeout(ThreadedMainloop* loop, bool (*check)(void*), void* data)
{
    struct Waiter {
        ThreadedMainloop* loop;
        bool timedOut = false;
    } waiter{loop};
    pa_mainloop_api* api = loop->api();
    timeval tv{};
    pa_gettimeofday(&tv);
    // One deadline covers the whole wait: signals for other events wake the loop below but do not
    // extend the time.
    pa_timeval_add(&tv, static_cast<pa_usec_t>(kServerTimeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* ev = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
            auto* w = static_cast<Waiter*>(ud);
            w->timedOut = true;
            w->loop->signal();
        },
        &waiter);
    // The condition is tested again after each wake, because every callback signals the same
    // mainloop and a wake may concern something else.
    while (!check(data) && !waiter.timedOut)
        loop->wait();
    // The timer holds the address of `waiter`, so it must be freed before this function returns.
    api->time_free(ev);
}

// `done` is a reference because the callback sets it during the wait; a copy would stay false. A
// true result says that the callback ran, not that the server agreed, so callers check their own
// result as well.
bool ServerConnection::finish(pa_operation* op, const bool& done)
{
    timedOut_ = false;
    // libpulse returns no operation when it rejects a request at once. The timeout flag is already
    // cleared, so cause() does not blame an earlier timeout.
    if (op == nullptr)
        return false;
    // The operation's state is watched too: when the context dies, the operation ends without its
    // callback and `done` stays false.
    waitFor([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);  // its callback must not run on a gone result
    pa_operation_unref(op);
    return done;
}

// Sends every query chosen in the `parts` bit mask before waiting, so all of them share one
// timeout. Entries are appended to `out`, which is not emptied first, and after a failure it may
// hold part of the answer.
bool ServerConnection::list(unsigned parts, ServerListing& out, const char* ownerProperty, std::string_view failureWhat)
{
    timedOut_ = false;
    ListState state{&out, ownerProperty, loop_.get()};
    std::vector<pa_operation*> ops;
    auto started = [&](pa_operation* op) {
        if (op == nullptr) {
            // One rejected query makes the whole listing fail, but those already begun are still
            // waited for and released below.
            state.failed = true;
            return;
        }
        // Counting after the request is sent is early enough, since no callback runs while the
        // lock is held. For sources and sinks this reaches 2, and each list's closing callback
        // takes one off.
        ++state.pending;
        ops.push_back(op);
    };
    if (ready()) {
        if ((parts & kListDefaults) != 0)
            started(pa_context_get_server_info(
                context_,
                [](pa_context*, const pa_server_info* i, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    if (i != nullptr) {
                        s->out->defaultSource = i->default_source_name ? i->default_source_name : "";
                        s->out->defaultSink = i->default_sink_name ? i->default_sink_name : "";
                    }
                    // Server info comes in a single callback without an end marker, so its result
                    // is translated into the eol values that end() expects.
                    s->end(i != nullptr ? 1 : -1);
                },
                &state));
        if ((parts & kListSources) != 0)
            started(pa_context_get_source_info_list(
                context_,
                [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    // The closing call carries no entry, so it has to leave before `i` is read;
                    // the other list callbacks follow the same pattern.
                    if (eol != 0)
                        return s->end(eol);
                    DeviceEntry e =
                        deviceEntry(i->index, i->name, i->description, i->owner_module, i->proplist, s->ownerProperty);
                    // A source that monitors no sink carries the invalid index. Monitors are only
                    // marked here; leaving them out is up to the caller.
                    e.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                    s->out->sources.push_back(std::move(e));
                },
                &state));
        if ((parts & kListSinks) != 0)
            started(pa_context_get_sink_info_list(
                context_,
                [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    if (eol != 0)
                        return s->end(eol);
                    s->out->sinks.push_back(
                        deviceEntry(i->index, i->name, i->description, i->owner_module, i->proplist, s->ownerProperty));
                },
                &state));
        if ((parts & kListModules) != 0)
            started(pa_context_get_module_info_list(
                context_,
                [](pa_context*, const pa_module_info* i, int eol, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    if (eol != 0)
                        return s->end(eol);
                    s->out->modules.push_back({i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
                },
                &state));
        if ((parts & kListSinkInputs) != 0)
            started(pa_context_get_sink_input_info_list(
                context_,
                [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    if (eol != 0)
                        return s->end(eol);
                    // A sink input is kept only as its owning module and its owner property,
                    // without an index or name of its own.
                    s->out->sinkInputs.push_back({i->owner_module, propertyOf(i->proplist, s->ownerProperty)});
                },
                &state));
        if ((parts & kListClients) != 0)
            started(pa_context_get_client_info_list(
                context_,
                [](pa_context*, const pa_client_info* i, int eol, void* ud) {
                    auto* s = static_cast<ListState*>(ud);
                    if (eol != 0)
                        return s->end(eol);
                    // The process details are properties, so they stay text, the process id
                    // included, and are empty where a client has none.
                    s->out->clients.push_back({i->index, propertyOf(i->proplist, s->ownerProperty),
                        propertyOf(i->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                        propertyOf(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                        propertyOf(i->proplist, PA_PROP_APPLICATION_PROCESS_MACHINE_ID)});
                },
                &state));
    } else {
        // No query was sent, so `pending` is 0 and the failure is reported below without waiting
        // for the timeout.
        state.failed = true;
    }
    // Queries still running when the context failed or the time was up are
    // cancelled: their callbacks must not reach `state` once it is gone.
    const bool complete = waitFor([&] { return state.pending == 0; });
    for (pa_operation* op : ops) {
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!complete || state.failed) {
        fail(failureWhat, cause());
        return false;
    }
    return true;
}

bool ServerConnection::loadModule(const char* name, const std::string& argument, std::uint32_t& index)
{
    struct Result {
        bool done = false;
        // A refusal also runs the callback, with this same invalid index, so `done` alone does not
        // mean the module was loaded.
        std::uint32_t index = PA_INVALID_INDEX;
        ThreadedMainloop* loop;
    } result{false, PA_INVALID_INDEX, loop_.get()};
    // Without a context the null operation makes finish() return false at once, and cause() then
    // gives the stored creation error.
    pa_operation* op = context_ == nullptr ? nullptr
                                           : pa_context_load_module(
                                                 context_, name, argument.c_str(),
                                                 [](pa_context*, std::uint32_t idx, void* ud) {
                                                     auto* r = static_cast<Result*>(ud);
                                                     r->index = idx;
                                                     r->done = true;
                                                     r->loop->signal();
                                                 },
                                                 &result);
    if (!finish(op, result.done) || result.index == PA_INVALID_INDEX) {
        fail(std::string("the sound server refused ") + name + " (" + argument + ")", cause());
        return false;
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
    index = result.index;
    return true;
}

bool ServerConnection::unloadModule(std::uint32_t index)
{
    struct Result {
        bool done = false;
        // Kept apart from `done` because the server can answer that it did not unload the module,
        // which counts as a failure just like no answer.
        bool ok = false;
        ThreadedMainloop* loop;
    } result{false, false, loop_.get()};
    pa_operation* op = context_ == nullptr ? nullptr
                                           : pa_context_unload_module(
                                                 context_, index,
                                                 [](pa_context*, int success, void* ud) {
                                                     auto* r = static_cast<Result*>(ud);
                                                     r->ok = success != 0;
                                                     r->done = true;
                                                     r->loop->signal();
                                                 },
                                                 &result);
    if (!finish(op, result.done) || !result.ok) {
        fail("cannot unload module " + std::to_string(index), cause());
        return false;
    }
    return true;
}

}  // namespace platform::pulse
