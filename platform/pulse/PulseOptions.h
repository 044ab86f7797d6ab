#pragma once
// How the real devices talk to the sound server; shared by the public class and
// its private state, so that neither header includes the other.

#include <string>

namespace platform {

struct PulseOptions {
    std::string server;  // empty: libpulse's default (PULSE_SERVER, the user's server)
    std::string clientName = "voice effects";
    unsigned playLatencyMs = 20;     // server-side play buffer
    unsigned recordChunkMs = 5;      // record delivery interval
    unsigned underrunMarginMs = 10;  // silence before data resumes after running dry
    unsigned startMarginMs = 10;     // silence before a stream's first data (after open or reset)
    // The same for streams opened for a low-delay loop (setLowDelayBlock),
    // whose record deliveries and play requests are one block instead.
    unsigned lowDelayPlayLatencyMs = 20;
    unsigned lowDelayUnderrunMarginMs = 5;
    unsigned lowDelayStartMarginMs = 5;
    // Ask for real-time scheduling of the audio thread and a better nice
    // level for the thread that opens the devices and runs the loop
    // (RealtimeThread.h).
    bool raiseThreadPriorities = true;
};

// Most buffers one device holds at a time; more give kNoMemory.
inline constexpr unsigned kPulseMaxQueued = 64;

}  // namespace platform
