// Device listing for PulseWaveAudio. Runs on the window's thread: each listing
// is a short-lived connection with its own plain mainloop, so that the audio
// thread never allocates for it and an unreachable server only delays the
// caller, by at most the connect timeout.

#include "platform/log/Log.h"
#include "platform/pulse/PulseWaveAudioImpl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform::detail {
namespace {

void putDefaultFirst(std::vector<DeviceEntry>& list, const std::string& defaultName)
{
    std::stable_sort(
        list.begin(), list.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.index < b.index; });
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceEntry& e) { return e.name == defaultName; });
    if (it != list.end())
        std::rotate(list.begin(), it, it + 1);
}

}  // namespace

bool listDevices(const std::string& server, const std::string& client, Listing& out)
{
    errno = 0;
    pa_mainloop* ml = pa_mainloop_new();
    if (ml == nullptr) {
        log::failure(log::kAudio, "cannot create a mainloop to list devices", errno != 0 ? log::errnoText(errno) : "");
        return false;
    }
    errno = 0;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), client.c_str());
    const int newError = errno;
    bool ok = ctx != nullptr &&
              pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    auto runUntil = [&](auto finished) {
        while (!finished()) {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline)
                return false;
            if (pa_mainloop_prepare(ml, 50000) < 0 || pa_mainloop_poll(ml) < 0 || pa_mainloop_dispatch(ml) < 0)
                return false;
        }
        return true;
    };
    if (ok)
        ok = runUntil([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; });
    if (ok) {
        out.pending = 3;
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
                         l->failed |= eol < 0;
                         --l->pending;
                     } else if (info->monitor_of_sink == PA_INVALID_INDEX) {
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
    if (!ok) {
        log::failure(log::kAudio, "cannot list the sound server's devices",
            ctx != nullptr ? connectionError(ctx) : (newError != 0 ? log::errnoText(newError) : ""));
    }
    if (ctx != nullptr) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    pa_mainloop_free(ml);
    if (!ok) {
        out.sources.clear();
        out.sinks.clear();
        return false;
    }
    putDefaultFirst(out.sources, out.defaultSource);
    putDefaultFirst(out.sinks, out.defaultSink);
    return true;
}

}  // namespace platform::detail
