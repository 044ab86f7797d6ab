#include "platform/pulse/VirtualMic.h"

#include "platform/pulse/PulseMainloop.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned kTimeoutMs = 5000;
// Short enough to hear oneself without an echo, long enough not to crackle.
constexpr unsigned kLoopbackLatencyMs = 30;

struct ModuleEntry {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string argument;
};

struct DeviceEntry {
    std::string name;
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    std::string owner;  // the owner property, empty when absent
};

struct StreamEntry {
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    std::string owner;
};

struct ClientEntry {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string owner;
};

// Everything the server lists that can belong to a set.
struct Listing {
    std::vector<ModuleEntry> modules;
    std::vector<DeviceEntry> sinks;
    std::vector<DeviceEntry> sources;
    std::vector<StreamEntry> sinkInputs;
    std::vector<ClientEntry> clients;
    int pending = 0;
    bool failed = false;
};

std::string ownerOf(const pa_proplist* props)
{
    const char* value = props != nullptr ? pa_proplist_gets(props, kVirtualMicOwnerProperty) : nullptr;
    return value != nullptr ? value : "";
}

// True when `argument` holds `token` as a whole word of the module argument.
bool hasArgument(const std::string& argument, const std::string& token)
{
    for (std::size_t at = argument.find(token); at != std::string::npos; at = argument.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        const bool startsWord = at == 0 || argument[at - 1] == ' ' || argument[at - 1] == '"';
        const bool endsWord = end == argument.size() || argument[end] == ' ' || argument[end] == '"';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The modules of one program's set, sorted out of a listing.
struct SetOfModules {
    std::vector<std::uint32_t> sinks;      // null sinks named sinkName
    std::vector<std::uint32_t> sources;    // remap sources named sourceName on the sink's monitor
    std::vector<std::uint32_t> loopbacks;  // hear-myself loopbacks
    std::vector<std::uint32_t> all;
    int sinkDevices = 0;
    int sourceDevices = 0;
    bool foreignName = false;
    int holders = 0;
};

void addOnce(std::vector<std::uint32_t>& list, std::uint32_t index)
{
    if (index != PA_INVALID_INDEX && std::find(list.begin(), list.end(), index) == list.end())
        list.push_back(index);
}

SetOfModules sortOut(const Listing& l, const VirtualMicNames& names, std::uint32_t ownClient)
{
    SetOfModules set;
    const ModuleEntry* none = nullptr;
    auto module = [&](std::uint32_t index) {
        for (const ModuleEntry& m : l.modules)
            if (m.index == index)
                return &m;
        return none;
    };
    for (const DeviceEntry& d : l.sinks) {
        if (d.name != names.sinkName)
            continue;
        if (d.owner != names.owner) {
            set.foreignName = true;
            continue;
        }
        ++set.sinkDevices;
        if (const ModuleEntry* m = module(d.ownerModule); m != nullptr && m->name == "module-null-sink")
            addOnce(set.sinks, m->index);
    }
    for (const DeviceEntry& d : l.sources) {
        if (d.name != names.sourceName)
            continue;
        if (d.owner != names.owner) {
            set.foreignName = true;
            continue;
        }
        ++set.sourceDevices;
        if (const ModuleEntry* m = module(d.ownerModule); m != nullptr && m->name == "module-remap-source")
            addOnce(set.sources, m->index);
    }
    for (const StreamEntry& s : l.sinkInputs)
        if (s.owner == names.owner)
            if (const ModuleEntry* m = module(s.ownerModule); m != nullptr && m->name == "module-loopback")
                addOnce(set.loopbacks, m->index);
    // A server that does not tell a device's module is still read right by
    // the module's own arguments: our names and our owner property.
    const std::string ownerToken = std::string(kVirtualMicOwnerProperty) + "=" + names.owner;
    for (const ModuleEntry& m : l.modules) {
        if (!hasArgument(m.argument, ownerToken))
            continue;
        if (m.name == "module-null-sink" && hasArgument(m.argument, "sink_name=" + names.sinkName))
            addOnce(set.sinks, m.index);
        else if (m.name == "module-remap-source" && hasArgument(m.argument, "source_name=" + names.sourceName))
            addOnce(set.sources, m.index);
        else if (m.name == "module-loopback" && hasArgument(m.argument, "source=" + names.sinkName + ".monitor"))
            addOnce(set.loopbacks, m.index);
    }
    for (const auto* list : {&set.sinks, &set.sources, &set.loopbacks})
        for (std::uint32_t i : *list)
            addOnce(set.all, i);
    for (const ClientEntry& c : l.clients)
        if (c.owner == names.owner && c.index != ownClient)
            ++set.holders;
    return set;
}

}  // namespace

VirtualMicNames VirtualMicNames::forProgram(std::string_view owner, std::string_view title)
{
    VirtualMicNames n;
    n.owner = std::string(owner);
    n.sinkName = n.owner + "_voice";
    n.sourceName = n.owner + "_mic";
    n.description = std::string(title) + " Microphone";
    return n;
}

// One connection to the server with its own libpulse thread. Every member
// function but the constructor takes the mainloop lock itself.
struct VirtualMic::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string error;

    using Lock = pulse::MainloopLock;

    Connection() : loop(pa_threaded_mainloop_new())
    {
        if (loop != nullptr) {
            pa_threaded_mainloop_set_name(loop, "virtual-mic");
            if (pa_threaded_mainloop_start(loop) < 0) {
                pa_threaded_mainloop_free(loop);
                loop = nullptr;
            }
        }
    }

    ~Connection()
    {
        if (loop == nullptr)
            return;
        {
            Lock lock(loop);
            pulse::dropContext(context);
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Lock held. Waits until `ready` holds, the connection fails or the time is up.
    template <typename Pred>
    bool waitFor(Pred ready)
    {
        pulse::waitOnMainloop(
            loop, kTimeoutMs, [&] { return ready() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); });
        return ready();
    }

    // `owner` non-empty: the connection says that it holds that program's set.
    bool connect(const std::string& server, const std::string& owner)
    {
        if (loop == nullptr) {
            error = "no libpulse mainloop";
            return false;
        }
        Lock lock(loop);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, owner.empty() ? "virtual microphone check" : owner.c_str());
        if (!owner.empty())
            pa_proplist_sets(props, kVirtualMicOwnerProperty, owner.c_str());
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "virtual microphone", props);
        pa_proplist_free(props);
        if (context == nullptr) {
            error = "no libpulse context";
            return false;
        }
        pa_context_set_state_callback(
            context,
            [](pa_context*, void* ud) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0); },
            loop);
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
            0) {
            error = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(context));
            return false;
        }
        const bool ready = waitFor([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
        if (!ready)
            error = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(context));
        return ready;
    }

    std::uint32_t clientIndex()
    {
        Lock lock(loop);
        return pa_context_get_index(context);
    }

    // Lock held. Waits for `op` to finish; false when it could not start or failed.
    bool finish(pa_operation* op, const bool& done)
    {
        if (op == nullptr) {
            error = pa_strerror(pa_context_errno(context));
            return false;
        }
        waitFor([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        if (!done)
            error = pa_strerror(pa_context_errno(context));
        return done;
    }

    bool list(Listing& out)
    {
        Lock lock(loop);
        out.pending = 5;
        auto started = [&](pa_operation* op) {
            if (op == nullptr) {
                out.failed = true;
                --out.pending;
                return;
            }
            pa_operation_unref(op);
        };
        // The callbacks run on libpulse's thread while this one waits.
        struct Ctx {
            Listing* out;
            pa_threaded_mainloop* loop;
            void end(int eol)
            {
                out->failed |= eol < 0;
                --out->pending;
                pa_threaded_mainloop_signal(loop, 0);
            }
        } ctx{&out, loop};
        started(pa_context_get_module_info_list(
            context,
            [](pa_context*, const pa_module_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0)
                    return c->end(eol);
                c->out->modules.push_back({i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
            },
            &ctx));
        started(pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0)
                    return c->end(eol);
                c->out->sinks.push_back({i->name ? i->name : "", i->owner_module, ownerOf(i->proplist)});
            },
            &ctx));
        started(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0)
                    return c->end(eol);
                c->out->sources.push_back({i->name ? i->name : "", i->owner_module, ownerOf(i->proplist)});
            },
            &ctx));
        started(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0)
                    return c->end(eol);
                c->out->sinkInputs.push_back({i->owner_module, ownerOf(i->proplist)});
            },
            &ctx));
        started(pa_context_get_client_info_list(
            context,
            [](pa_context*, const pa_client_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0)
                    return c->end(eol);
                c->out->clients.push_back({i->index, ownerOf(i->proplist)});
            },
            &ctx));
        const bool complete = waitFor([&] { return out.pending == 0; });
        if (!complete || out.failed) {
            error = std::string("cannot list the sound server's devices: ") + pa_strerror(pa_context_errno(context));
            return false;
        }
        return true;
    }

    bool load(const char* name, const std::string& argument, std::uint32_t& index)
    {
        Lock lock(loop);
        struct Result {
            bool done = false;
            std::uint32_t index = PA_INVALID_INDEX;
            pa_threaded_mainloop* loop;
        } result{false, PA_INVALID_INDEX, loop};
        pa_operation* op = pa_context_load_module(
            context, name, argument.c_str(),
            [](pa_context*, std::uint32_t idx, void* ud) {
                auto* r = static_cast<Result*>(ud);
                r->index = idx;
                r->done = true;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &result);
        if (!finish(op, result.done) || result.index == PA_INVALID_INDEX) {
            error = std::string("the sound server refused ") + name + " (" + argument +
                    "): " + pa_strerror(pa_context_errno(context));
            return false;
        }
        index = result.index;
        return true;
    }

    bool unload(std::uint32_t index)
    {
        Lock lock(loop);
        struct Result {
            bool done = false;
            bool ok = false;
            pa_threaded_mainloop* loop;
        } result{false, false, loop};
        pa_operation* op = pa_context_unload_module(
            context, index,
            [](pa_context*, int success, void* ud) {
                auto* r = static_cast<Result*>(ud);
                r->ok = success != 0;
                r->done = true;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &result);
        return finish(op, result.done) && result.ok;
    }
};

VirtualMic::VirtualMic(VirtualMicNames names, std::string server) : names_(std::move(names)), server_(std::move(server))
{ }

VirtualMic::~VirtualMic()
{
    close();
}

bool VirtualMic::isOpen() const
{
    return connection_ != nullptr;
}

std::string VirtualMic::sinkArguments() const
{
    return "sink_name=" + names_.sinkName + " channels=1 channel_map=mono sink_properties=\"device.description='" +
           names_.sinkDescription() + "' " + kVirtualMicOwnerProperty + "=" + names_.owner + "\"";
}

std::string VirtualMic::sourceArguments() const
{
    return "source_name=" + names_.sourceName + " master=" + names_.sinkName +
           ".monitor channels=1 channel_map=mono source_properties=\"device.description='" + names_.description +
           "' device.icon_name=audio-input-microphone " + kVirtualMicOwnerProperty + "=" + names_.owner + "\"";
}

std::string VirtualMic::loopbackArguments() const
{
    // No sink named: the loopback plays on the default output and follows it.
    return "source=" + names_.sinkName +
           ".monitor source_dont_move=true latency_msec=" + std::to_string(kLoopbackLatencyMs) +
           " sink_input_properties=\"media.name='" + names_.description + " (hear myself)' " +
           kVirtualMicOwnerProperty + "=" + names_.owner + "\" source_output_properties=\"" + kVirtualMicOwnerProperty +
           "=" + names_.owner + "\"";
}

bool VirtualMic::open()
{
    if (isOpen())
        return true;
    lastError_.clear();
    auto c = std::make_unique<Connection>();
    auto fail = [&](std::string why) {
        lastError_ = std::move(why);
        return false;
    };
    if (!c->connect(server_, names_.owner))
        return fail(c->error);
    Listing listing;
    if (!c->list(listing))
        return fail(c->error);
    const SetOfModules set = sortOut(listing, names_, c->clientIndex());
    if (set.holders > 0)
        return fail(names_.description + " is in use by another running " + names_.owner);
    if (set.foreignName)
        return fail("the sound server already has a device named " + names_.sinkName + " or " + names_.sourceName +
                    " that " + names_.owner + " did not make");

    // A whole set left by a crashed run is taken over, so programs recording
    // from it keep their stream; anything else left is removed first.
    const bool whole =
        set.sinks.size() == 1 && set.sources.size() == 1 && set.sinkDevices == 1 && set.sourceDevices == 1;
    for (std::uint32_t m : set.all) {
        const bool keep = whole && (m == set.sinks.front() || m == set.sources.front());
        if (!keep)
            c->unload(m);
    }
    if (whole) {
        sinkModule_ = set.sinks.front();
        sourceModule_ = set.sources.front();
    } else {
        if (!c->load("module-null-sink", sinkArguments(), sinkModule_))
            return fail(c->error);
        if (!c->load("module-remap-source", sourceArguments(), sourceModule_)) {
            const std::string why = c->error;
            c->unload(sinkModule_);
            return fail(why);
        }
    }
    connection_ = std::move(c);
    if (hearMyself_ && !loadLoopback())
        hearMyself_ = false;  // the set stays; lastError() says why nothing is heard
    return true;
}

void VirtualMic::close()
{
    if (!isOpen())
        return;
    unloadLoopback();
    // The source first: it records from the sink's monitor.
    connection_->unload(sourceModule_);
    connection_->unload(sinkModule_);
    connection_.reset();
}

bool VirtualMic::setHearMyself(bool on)
{
    if (!isOpen() || on == haveLoopback_) {
        hearMyself_ = on;
        return true;
    }
    if (!on) {
        unloadLoopback();
        hearMyself_ = false;
        return true;
    }
    hearMyself_ = loadLoopback();
    return hearMyself_;
}

bool VirtualMic::loadLoopback()
{
    if (!connection_->load("module-loopback", loopbackArguments(), loopbackModule_)) {
        lastError_ = connection_->error;
        return false;
    }
    haveLoopback_ = true;
    return true;
}

void VirtualMic::unloadLoopback()
{
    if (haveLoopback_)
        connection_->unload(loopbackModule_);
    haveLoopback_ = false;
}

VirtualMicState VirtualMic::inspect(const std::string& server, const VirtualMicNames& names)
{
    VirtualMicState state;
    Connection c;
    Listing listing;
    if (!c.connect(server, {}) || !c.list(listing))
        return state;
    const SetOfModules set = sortOut(listing, names, c.clientIndex());
    state.reachable = true;
    state.sinks = set.sinkDevices;
    state.sources = set.sourceDevices;
    state.loopbacks = static_cast<int>(set.loopbacks.size());
    state.modules = set.all;
    state.foreignName = set.foreignName;
    state.holders = set.holders;
    return state;
}

VirtualMicOptions takeVirtualMicOptions(int& argc, char** argv)
{
    VirtualMicOptions options;
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--virtual-mic") == 0)
            options.virtualMic = true;
        else if (std::strcmp(argv[i], "--hear-myself") == 0)
            options.hearMyself = true;
        else
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    argc = kept;
    return options;
}

}  // namespace platform
