#include "platform/pulse/VirtualMic.h"

#include "platform/log/Log.h"
#include "platform/pulse/ServerConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

using pulse::ClientEntry;
using pulse::DeviceEntry;
using pulse::MainloopLock;
using pulse::ModuleEntry;
using pulse::ServerConnection;
using pulse::ServerListing;
using pulse::StreamEntry;

// Short enough to hear oneself without an echo, long enough not to crackle.
constexpr unsigned kLoopbackLatencyMs = 30;

// Everything the server lists that can belong to a set.
constexpr unsigned kSetParts =
    pulse::kListModules | pulse::kListSinks | pulse::kListSources | pulse::kListSinkInputs | pulse::kListClients;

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

SetOfModules sortOut(const ServerListing& l, const VirtualMicNames& names, std::uint32_t ownClient)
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
    for (const auto* list : {&set.loopbacks, &set.sources, &set.sinks})
        for (std::uint32_t i : *list)
            addOnce(set.all, i);
    for (const ClientEntry& c : l.clients)
        if (c.owner == names.owner && c.index != ownClient)
            ++set.holders;
    return set;
}

// A connection of the virtual microphone. `owner` non-empty: it says that it
// holds that program's set. Null when the server cannot be reached; the log
// says why, and `why` has the line.
std::unique_ptr<ServerConnection> connectTo(const std::string& server, const std::string& owner, std::string& why)
{
    auto c = std::make_unique<ServerConnection>(log::kVirtualMic, "virtual-mic", "the virtual microphone's thread");
    if (!c->started()) {
        why = c->lastFailure();
        return nullptr;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, owner.empty() ? "virtual microphone check" : owner.c_str());
    if (!owner.empty())
        pa_proplist_sets(props, kVirtualMicOwnerProperty, owner.c_str());
    bool ready = false;
    {
        MainloopLock lock(c->loop());
        ready = c->connect(server, "virtual microphone", props, "cannot reach the sound server");
    }
    pa_proplist_free(props);
    if (!ready) {
        why = c->lastFailure();
        return nullptr;
    }
    return c;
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

bool VirtualMic::refuse(std::string why)
{
    log::failure(log::kVirtualMic, why, {});
    lastError_ = std::move(why);
    return false;
}

bool VirtualMic::open()
{
    if (isOpen())
        return true;
    lastError_.clear();
    std::unique_ptr<ServerConnection> c = connectTo(server_, names_.owner, lastError_);
    if (c == nullptr)
        return false;
    {
        MainloopLock lock(c->loop());
        if (!takeOrMakeSet(*c))
            return false;
        if (hearMyself_ && !loadLoopback(*c))
            hearMyself_ = false;  // the set stays; lastError() says why nothing is heard
    }
    connection_ = std::move(c);
    return true;
}

// Lock held.
bool VirtualMic::takeOrMakeSet(ServerConnection& c)
{
    ServerListing listing;
    if (!c.list(kSetParts, listing, kVirtualMicOwnerProperty, "cannot list the sound server's devices")) {
        lastError_ = c.lastFailure();
        return false;
    }
    const SetOfModules set = sortOut(listing, names_, pa_context_get_index(c.context()));
    if (set.holders > 0)
        return refuse(names_.description + " is in use by another running " + names_.owner);
    if (set.foreignName)
        return refuse("the sound server already has a device named " + names_.sinkName + " or " + names_.sourceName +
                      " that " + names_.owner + " did not make");

    // A whole set left by a crashed run is taken over, so programs recording
    // from it keep their stream; anything else left is removed first.
    const bool whole =
        set.sinks.size() == 1 && set.sources.size() == 1 && set.sinkDevices == 1 && set.sourceDevices == 1;
    for (std::uint32_t m : set.all) {
        const bool keep = whole && (m == set.sinks.front() || m == set.sources.front());
        if (!keep)
            c.unloadModule(m);
    }
    if (whole) {
        sinkModule_ = set.sinks.front();
        sourceModule_ = set.sources.front();
        return true;
    }
    if (!c.loadModule("module-null-sink", sinkArguments(), sinkModule_)) {
        lastError_ = c.lastFailure();
        return false;
    }
    if (!c.loadModule("module-remap-source", sourceArguments(), sourceModule_)) {
        lastError_ = c.lastFailure();
        c.unloadModule(sinkModule_);
        return false;
    }
    return true;
}

void VirtualMic::close()
{
    if (!isOpen())
        return;
    {
        MainloopLock lock(connection_->loop());
        unloadLoopback(*connection_);
        // The source first: it records from the sink's monitor.
        connection_->unloadModule(sourceModule_);
        connection_->unloadModule(sinkModule_);
    }
    connection_.reset();
}

bool VirtualMic::setHearMyself(bool on)
{
    if (!isOpen() || on == haveLoopback_) {
        hearMyself_ = on;
        return true;
    }
    MainloopLock lock(connection_->loop());
    if (!on) {
        unloadLoopback(*connection_);
        hearMyself_ = false;
        return true;
    }
    hearMyself_ = loadLoopback(*connection_);
    return hearMyself_;
}

// Lock held.
bool VirtualMic::loadLoopback(ServerConnection& c)
{
    if (!c.loadModule("module-loopback", loopbackArguments(), loopbackModule_)) {
        lastError_ = c.lastFailure();
        return false;
    }
    haveLoopback_ = true;
    return true;
}

// Lock held.
void VirtualMic::unloadLoopback(ServerConnection& c)
{
    if (haveLoopback_)
        c.unloadModule(loopbackModule_);
    haveLoopback_ = false;
}

VirtualMicState VirtualMic::inspect(const std::string& server, const VirtualMicNames& names)
{
    VirtualMicState state;
    std::string why;
    const std::unique_ptr<ServerConnection> c = connectTo(server, {}, why);
    if (c == nullptr)
        return state;
    MainloopLock lock(c->loop());
    ServerListing listing;
    if (!c->list(kSetParts, listing, kVirtualMicOwnerProperty, "cannot list the sound server's devices"))
        return state;
    const SetOfModules set = sortOut(listing, names, pa_context_get_index(c->context()));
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
