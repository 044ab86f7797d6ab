#pragma once
// Pieces of the fault-injection tests of both programs: refusals scripted on
// the audio test double, their labels, the calls made and refusals that took
// effect in a run, and message boxes counted instead of shown (optionally
// running posted events as a modal box's own event loop would). Header-only;
// main thread only.

#include "platform/audio/FakeWaveAudio.h"
#include "platform/desktop/MessageBox.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

using FaultCall = platform::FakeWaveAudio::Call;
using CallCounts = std::array<unsigned, platform::FakeWaveAudio::kCallKinds>;

inline const char* callName(FaultCall c)
{
    static const char* const names[] = {
        "InQuery",
        "InOpen",
        "InPrepare",
        "InUnprepare",
        "InAddBuffer",
        "InStart",
        "InStop",
        "InReset",
        "InClose",
        "OutQuery",
        "OutOpen",
        "OutPrepare",
        "OutUnprepare",
        "OutWrite",
        "OutPause",
        "OutRestart",
        "OutReset",
        "OutClose",
    };
    return names[static_cast<std::size_t>(c)];
}

// `count` calls of one kind after the first `skip` return `result`
// (count kForever: every one from there on).
struct Fault {
    FaultCall call;
    unsigned skip;
    unsigned count;
    platform::MmResult result;
};

inline void inject(platform::FakeWaveAudio& audio, const std::vector<Fault>& faults)
{
    for (const Fault& f : faults)
        audio.failCall(f.call, f.result, f.skip, f.count);
}

// "InOpen@0x1 OutWrite@3xall " for the faults, in order.
inline std::string label(const std::vector<Fault>& faults)
{
    std::string s;
    for (const Fault& f : faults)
        s += std::string(callName(f.call)) + "@" + std::to_string(f.skip) + "x" +
             (f.count == platform::FakeWaveAudio::kForever ? std::string("all") : std::to_string(f.count)) + " ";
    return s;
}

inline CallCounts callCounts(const platform::FakeWaveAudio& audio)
{
    CallCounts calls{};
    for (std::size_t k = 0; k < calls.size(); ++k)
        calls[k] = audio.callCount(static_cast<FaultCall>(k));
    return calls;
}

// The calls the faults actually refused, given the calls made.
inline unsigned refusals(const CallCounts& calls, const std::vector<Fault>& faults)
{
    unsigned refused = 0;
    for (const Fault& f : faults) {
        const unsigned made = calls[static_cast<std::size_t>(f.call)];
        refused += made > f.skip ? std::min(f.count, made - f.skip) : 0u;
    }
    return refused;
}

// The first, middle and last of `n` calls of a kind (n > 0).
inline std::array<unsigned, 3> firstMiddleLast(unsigned n)
{
    return {0, n / 2, n - 1};
}

// Counts message boxes instead of showing them while installed. With
// `nested`, each box delivers the events posted before it, as a modal box's
// own event loop does, so that completions arrive inside the handler that
// shows it (to a depth of four boxes).
class CountedBoxes {
public:
    CountedBoxes() = default;
    CountedBoxes(const CountedBoxes&) = delete;
    CountedBoxes& operator=(const CountedBoxes&) = delete;
    ~CountedBoxes() { uninstall(); }

    void install()
    {
        platform::setMessageBoxHook([this](QWidget*, const QString&, const QString&) {
            ++count;
            if (nested && depth_ < 4) {
                ++depth_;
                QCoreApplication::sendPostedEvents();
                --depth_;
            }
        });
    }
    void uninstall() { platform::setMessageBoxHook({}); }

    std::size_t count = 0;
    bool nested = false;

private:
    int depth_ = 0;
};

}  // namespace testsupport
