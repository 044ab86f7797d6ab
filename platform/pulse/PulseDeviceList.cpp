// Device listing for PulseWaveAudio. Runs on the window's thread: each listing
// is a short-lived sound-server connection with its own thread, so that the
// audio thread never allocates for it and an unreachable server only delays
// the caller, by at most the server timeout.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudioImpl.h"

#include <algorithm>

namespace platform::detail {
namespace {

constexpr std::string_view kListFailed = "cannot list the sound server's devices";

void putDefaultFirst(std::vector<DeviceEntry>& list, const std::string& defaultName)
{
    std::stable_sort(
        list.begin(), list.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.index < b.index; });
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceEntry& e) { return e.name == defaultName; });
    if (it != list.end())
        std::rotate(list.begin(), it, it + 1);
}

}  // namespace

bool listDevices(const std::string& server, const std::string& client, pulse::ServerListing& out)
{
    pulse::ServerConnection connection(log::kAudio, "device-list", "the device-list thread");
    bool ok = false;
    if (connection.started()) {
        MainloopLock lock(connection.loop());
        ok = connection.connect(server, client, nullptr, kListFailed) &&
             connection.list(pulse::kListDefaults | pulse::kListSources | pulse::kListSinks, out, nullptr, kListFailed);
    }
    if (!ok) {
        out.sources.clear();
        out.sinks.clear();
        return false;
    }
    // Monitors only repeat what a sink plays.
    std::erase_if(out.sources, [](const DeviceEntry& e) { return e.monitor; });
    putDefaultFirst(out.sources, out.defaultSource);
    putDefaultFirst(out.sinks, out.defaultSink);
    return true;
}

}  // namespace platform::detail
