#include "platform/pulse/VirtualMic.h"

#include "platform/log/Log.h"
#include "platform/pulse/ServerConnection.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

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

constexpr const char* kNullSink = "module-null-sink";
constexpr const char* kRemapSource = "module-remap-source";
constexpr const char* kLoopback = "module-loopback";

// The owner property, and the instance mark when there is one (sets of
// earlier versions have none).
std::string ownerProperties(const VirtualMicNames& n, const std::string& instance)
{
    std::string p = std::string(kVirtualMicOwnerProperty) + "=" + n.owner;
    if (!instance.empty())
        p += std::string(" ") + kVirtualMicInstanceProperty + "=" + instance;
    return p;
}

// The arguments the instance `instance` of this program loads its modules
// with; a module is the program's only with exactly these for some instance.
std::string sinkArgumentsOf(const VirtualMicNames& n, const std::string& instance)
{
    return "sink_name=" + n.sinkName + " channels=1 channel_map=mono sink_properties=\"device.description='" +
           n.sinkDescription() + "' " + ownerProperties(n, instance) + "\"";
}

std::string sourceArgumentsOf(const VirtualMicNames& n, const std::string& instance)
{
    return "source_name=" + n.sourceName + " master=" + n.sinkName +
           ".monitor channels=1 channel_map=mono source_properties=\"device.description='" + n.description +
           "' device.icon_name=audio-input-microphone " + ownerProperties(n, instance) + "\"";
}

std::string loopbackArgumentsOf(const VirtualMicNames& n, const std::string& instance)
{
    // No sink named: the loopback plays on the default output and follows it.
    return "source=" + n.sinkName +
           ".monitor source_dont_move=true latency_msec=" + std::to_string(kLoopbackLatencyMs) +
           " sink_input_properties=\"media.name='" + n.description + " (hear myself)' " + ownerProperties(n, instance) +
           "\" source_output_properties=\"" + ownerProperties(n, instance) + "\"";
}

// Whether `argument` is exactly what `argumentsOf` writes for the instance
// mark that `argument` carries (or for none).
bool loadedAsOurs(const std::string& argument, const VirtualMicNames& n,
    std::string (*argumentsOf)(const VirtualMicNames&, const std::string&))
{
    const std::string key = std::string(" ") + kVirtualMicInstanceProperty + "=";
    std::string instance;
    if (const std::size_t at = argument.find(key); at != std::string::npos) {
        const std::size_t from = at + key.size();
        instance = argument.substr(from, argument.find_first_of(" \"", from) - from);
        if (instance.empty())
            return false;
    }
    return argument == argumentsOf(n, instance);
}

// A mark that no other instance has, here or on another machine sharing the
// server: the process and 64 random bits.
std::string newInstanceMark()
{
    std::random_device device;
    const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(bits));
    return std::to_string(::getpid()) + "." + random;
}

// The file name of the executable of process `pid` ("self" for this one);
// empty when it cannot be read (gone, a zombie, another user's).
std::string executableName(const std::string& pid)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";  // replaced by an update while running
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path.substr(path.rfind('/') + 1);
}

// This machine's id as libpulse reports it for its clients.
std::string thisMachineId()
{
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in >> id && !id.empty())
            return id;
    }
    char host[256];
    return pa_get_host_name(host, sizeof host) != nullptr ? host : "";
}

// The modules of one program's set, sorted out of a listing by the rules in
// VirtualMic.h.
struct SetOfModules {
    std::vector<std::uint32_t> sinks;      // loaded exactly as ours
    std::vector<std::uint32_t> sources;    // loaded exactly as ours
    std::vector<std::uint32_t> loopbacks;  // loaded exactly as ours
    std::vector<std::uint32_t> all;        // the three, loopbacks first
    int sinkDevices = 0;
    int sourceDevices = 0;
    bool foreignName = false;  // a device with one of the names without the owner property
    std::string lookAlike;     // why the first other device or module with our names is not ours
    std::string lookAlikeArgument;
    int holders = 0;  // running copies, or clients that cannot be told from one
    std::string holderWhy;
    std::vector<std::string> claimants;  // other clients with the owner property, described
};

void addOnce(std::vector<std::uint32_t>& list, std::uint32_t index)
{
    if (index != PA_INVALID_INDEX && std::find(list.begin(), list.end(), index) == list.end())
        list.push_back(index);
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t index)
{
    return std::find(list.begin(), list.end(), index) != list.end();
}

SetOfModules sortOut(const ServerListing& l, const VirtualMicNames& names, std::uint32_t ownClient)
{
    SetOfModules set;
    const std::string ownerToken = std::string(kVirtualMicOwnerProperty) + "=" + names.owner;
    const ModuleEntry* none = nullptr;
    auto module = [&](std::uint32_t index) {
        for (const ModuleEntry& m : l.modules)
            if (m.index == index)
                return &m;
        return none;
    };
    auto lookAlike = [&](const ModuleEntry& m) {
        if (set.lookAlike.empty()) {
            set.lookAlike = names.description + " is not made: module " + std::to_string(m.index) + " (" + m.name +
                            ") on the sound server has " + names.owner + "'s names but not the arguments " +
                            names.owner + " loads it with, so it is left alone";
            set.lookAlikeArgument = m.argument;
        }
    };

    // Modules: ours only when loaded exactly as ours, by any instance.
    for (const ModuleEntry& m : l.modules) {
        if (m.name == kNullSink && loadedAsOurs(m.argument, names, sinkArgumentsOf)) {
            addOnce(set.sinks, m.index);
        } else if (m.name == kRemapSource && loadedAsOurs(m.argument, names, sourceArgumentsOf)) {
            addOnce(set.sources, m.index);
        } else if (m.name == kLoopback && loadedAsOurs(m.argument, names, loopbackArgumentsOf)) {
            addOnce(set.loopbacks, m.index);
        } else if (hasArgument(m.argument, "sink_name=" + names.sinkName) ||
                   hasArgument(m.argument, "source_name=" + names.sourceName) ||
                   (m.name == kLoopback && hasArgument(m.argument, ownerToken))) {
            if (hasArgument(m.argument, ownerToken))
                lookAlike(m);
            else
                set.foreignName = true;
        }
    }
    // Devices and streams: those of other modules (with names the arguments
    // do not show plainly) are not ours either. A server that does not tell a
    // device's module leaves the arguments to decide.
    auto device = [&](const DeviceEntry& d, const std::vector<std::uint32_t>& ours, int& count) {
        if (d.owner == names.owner)
            ++count;
        const ModuleEntry* m = module(d.ownerModule);
        if (m != nullptr ? contains(ours, m->index) : d.owner == names.owner && !ours.empty())
            return;
        if (m != nullptr && d.owner == names.owner)
            lookAlike(*m);
        else
            set.foreignName = true;
    };
    for (const DeviceEntry& d : l.sinks)
        if (d.name == names.sinkName)
            device(d, set.sinks, set.sinkDevices);
    for (const DeviceEntry& d : l.sources)
        if (d.name == names.sourceName)
            device(d, set.sources, set.sourceDevices);
    // (A client's own streams carry its properties too, PULSE_PROP's
    // included; only a loopback's are a module's.)
    for (const StreamEntry& s : l.sinkInputs)
        if (s.owner == names.owner)
            if (const ModuleEntry* m = module(s.ownerModule);
                m != nullptr && m->name == kLoopback && !contains(set.loopbacks, m->index))
                lookAlike(*m);
    for (const auto* list : {&set.loopbacks, &set.sources, &set.sinks})
        for (std::uint32_t i : *list)
            addOnce(set.all, i);

    for (const ClientEntry& c : l.clients) {
        if (c.owner != names.owner || c.index == ownClient)
            continue;
        const std::string process = "sound-server client " + std::to_string(c.index) + " (process " +
                                    (c.processId.empty() ? "?" : c.processId) + ", " +
                                    (c.processBinary.empty() ? "?" : c.processBinary) + ")";
        switch (checkHolder(names.owner, c.processId, c.processBinary, c.machineId)) {
        case HolderCheck::kRunningCopy:
            ++set.holders;
            if (set.holderWhy.empty())
                set.holderWhy = names.description + " is in use by another running " + names.owner;
            break;
        case HolderCheck::kCannotTell:
            ++set.holders;
            if (set.holderWhy.empty())
                set.holderWhy = names.description + " may be in use by another running " + names.owner + ": " +
                                process + " carries its owner property, and its process cannot be looked at";
            break;
        case HolderCheck::kNotACopy:
            set.claimants.push_back(
                process + " carries " + ownerToken + " but is no running " + names.owner + "; it holds nothing");
            break;
        }
    }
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

VirtualMic::VirtualMic(VirtualMicNames names, std::string server)
    : names_(std::move(names)), server_(std::move(server)), instance_(newInstanceMark())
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
    return sinkArgumentsOf(names_, instance_);
}

std::string VirtualMic::sourceArguments() const
{
    return sourceArgumentsOf(names_, instance_);
}

std::string VirtualMic::loopbackArguments() const
{
    return loopbackArgumentsOf(names_, instance_);
}

HolderCheck checkHolder(
    std::string_view owner, std::string_view processId, std::string_view processBinary, std::string_view machineId)
{
    const std::string own = executableName("self");
    auto ours = [&](std::string_view name) { return !name.empty() && (name == owner || name == own); };
    const std::string here = thisMachineId();
    if (!machineId.empty() && !here.empty() && machineId != here)
        return ours(processBinary) ? HolderCheck::kRunningCopy : HolderCheck::kNotACopy;
    const bool numeric = !processId.empty() && processId.size() < 12 &&
                         std::all_of(processId.begin(), processId.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric)
        return HolderCheck::kCannotTell;
    const std::string name = executableName(std::string(processId));
    if (name.empty())
        return HolderCheck::kCannotTell;
    return ours(name) ? HolderCheck::kRunningCopy : HolderCheck::kNotACopy;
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
    for (const std::string& claimant : set.claimants)
        log::failure(log::kVirtualMic, claimant, {});
    if (set.holders > 0)
        return refuse(set.holderWhy);
    if (set.foreignName)
        return refuse("the sound server already has a device named " + names_.sinkName + " or " + names_.sourceName +
                      " that " + names_.owner + " did not make");
    if (!set.lookAlike.empty()) {
        log::failure(log::kVirtualMic, set.lookAlike, set.lookAlikeArgument);
        lastError_ = set.lookAlike + ": " + set.lookAlikeArgument;
        return false;
    }

    // A whole set left by a crashed run is taken over, so programs recording
    // from it keep their stream; anything else of ours left is removed first.
    const bool whole =
        set.sinks.size() == 1 && set.sources.size() == 1 && set.sinkDevices == 1 && set.sourceDevices == 1;
    for (std::uint32_t m : set.all) {
        const bool keep = whole && (m == set.sinks.front() || m == set.sources.front());
        if (!keep)
            c.unloadModule(m);
    }
    if (whole) {
        // With the dead instance's mark, which the close then looks for.
        auto argumentOf = [&](std::uint32_t index) {
            for (const ModuleEntry& m : listing.modules)
                if (m.index == index)
                    return m.argument;
            return std::string();
        };
        sinkModule_ = set.sinks.front();
        sinkArgument_ = argumentOf(sinkModule_);
        sourceModule_ = set.sources.front();
        sourceArgument_ = argumentOf(sourceModule_);
        return true;
    }
    sinkArgument_ = sinkArguments();
    if (!c.loadModule(kNullSink, sinkArgument_, sinkModule_)) {
        lastError_ = c.lastFailure();
        return false;
    }
    sourceArgument_ = sourceArguments();
    if (!c.loadModule(kRemapSource, sourceArgument_, sourceModule_)) {
        lastError_ = c.lastFailure();
        unloadOwn(c, sinkModule_, kNullSink, sinkArgument_);
        return false;
    }
    return true;
}

// Lock held.
void VirtualMic::unloadOwn(ServerConnection& c, std::uint32_t index, const char* name, const std::string& argument)
{
    ServerListing listing;
    const std::string module = "module " + std::to_string(index) + " (" + name + ")";
    if (!c.list(pulse::kListModules, listing, nullptr, "cannot list the sound server's modules")) {
        log::failure(
            log::kVirtualMic, names_.description + ": " + module + " is left loaded, as it cannot be checked", {});
        return;
    }
    const auto at = std::find_if(
        listing.modules.begin(), listing.modules.end(), [&](const ModuleEntry& m) { return m.index == index; });
    if (at == listing.modules.end()) {
        log::failure(log::kVirtualMic, names_.description + ": " + module + " is gone already", {});
        return;
    }
    if (at->name != name || at->argument != argument) {
        // Unloaded from outside and the number handed to another module.
        log::failure(log::kVirtualMic,
            names_.description + ": " + module + " is left loaded: that number now belongs to " + at->name +
                " of someone else",
            at->argument);
        return;
    }
    c.unloadModule(index);
}

bool VirtualMic::renew()
{
    if (isOpen()) {
        {
            MainloopLock lock(connection_->loop());
            if (connection_->ready())
                return true;
        }
        log::failure(log::kVirtualMic, names_.description + " went with the sound server; making it again", {});
        connection_.reset();
        haveLoopback_ = false;
        renewing_ = true;
    }
    if (!renewing_)
        return false;
    if (!open())
        return false;
    renewing_ = false;
    return true;
}

void VirtualMic::close()
{
    renewing_ = false;
    if (!isOpen())
        return;
    {
        MainloopLock lock(connection_->loop());
        unloadLoopback(*connection_);
        // The source first: it records from the sink's monitor.
        unloadOwn(*connection_, sourceModule_, kRemapSource, sourceArgument_);
        unloadOwn(*connection_, sinkModule_, kNullSink, sinkArgument_);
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
    if (!c.loadModule(kLoopback, loopbackArguments(), loopbackModule_)) {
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
        unloadOwn(c, loopbackModule_, kLoopback, loopbackArguments());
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
    state.foreignName = set.foreignName || !set.lookAlike.empty();
    state.holders = set.holders;
    state.claimants = static_cast<int>(set.claimants.size());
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
