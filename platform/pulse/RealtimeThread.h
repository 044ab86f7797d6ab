#pragma once
// Real-time scheduling for the audio thread, so that a busy machine delays
// the sound server's requests less, and a better nice level for the thread
// that runs the sound loop. Asked of the kernel where this process
// may set it itself (root, or a real-time limit such as the audio group's),
// else of RealtimeKit on the system bus, as desktops hand it out. Neither is
// needed: without it the thread runs as before. Call from the window's
// thread; the RealtimeKit question may block up to kRealtimeAskTimeoutMs.

#include <sys/types.h>

#include <string>

namespace platform::pulse {

// Below a sound server's own threads (PulseAudio's default is 5), so that
// the server is never kept waiting by its client.
inline constexpr int kAudioThreadPriority = 4;
// The CPU time a real-time thread may take without sleeping before the
// kernel stops the process; a callback takes microseconds, so only a thread
// that spins ever reaches it. RealtimeKit asks for such a limit.
inline constexpr long long kRealtimeCpuLimitUs = 200'000;
inline constexpr int kRealtimeAskTimeoutMs = 1000;

struct RealtimeOutcome {
    bool granted = false;
    std::string how;  // "by the kernel", "by RealtimeKit", or why not
};

// Makes thread `tid` of this process real-time (round robin at
// kAudioThreadPriority, not inherited by children).
RealtimeOutcome makeThreadRealtime(pid_t tid);

// The nice level of the thread that runs the programs' sound loop beside
// their window: the level sound servers give their own main threads, so that
// busy processes at the user's level delay each block less.
inline constexpr int kLoopThreadNice = -11;

// Gives thread `tid` of this process kLoopThreadNice (or the best RealtimeKit
// allows), set by the kernel where this process may, else by RealtimeKit.
RealtimeOutcome raiseThreadPriority(pid_t tid);

}  // namespace platform::pulse
