// Soak run of both signal chains, meant for the sanitizer build
// (scripts/soak.sh). Pushes the given audio time through the pitch engine and
// the chorus block, samples memory after a warm-up and at intervals, and fails
// when either the allocator's bytes or the resident set grew after warm-up.
//
//   soak [--audio-minutes M] [--wall-minutes W] [--sample-seconds S]
//        [--warmup-cycles C] [--rss-slack-kib K] [--schedule full|steady]
//        [--no-latency-bound]
//
// Stops at M minutes of audio (default 60) or W minutes of wall time (default
// none), whichever comes first.

#include "tests/soak/SoakRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A single SoakRun is stepped in a loop, first for a number of whole warm-up passes and then up to
// the audio or wall limit. The memory sample taken between the two is the baseline, and main keeps
// the highest resident and heap figures seen after it. These peaks are compared with the baseline,
// so growth that is given back later still counts if a sample caught it. The exit code is the
// verdict: 0 for flat memory, 1 for growth and 2 for bad arguments.
struct Options {
    double audioMinutes = 60.0;
    double wallMinutes = 0.0;  // 0: no limit
    double sampleSeconds = 60.0;
    int warmupCycles = 3;  // the stores reach their sizes over a few passes
    double rssSlackKib = 1024.0;
    soak::Schedule schedule = soak::Schedule::Full;
    bool latencyBound = true;
};

// Fills `o` as it reads, so after a false return some options may already be changed; main then
// prints the usage and leaves.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-latency-bound") {
            o.latencyBound = false;
            continue;
        }
        // Each option from here on takes a value, so the one flag without a value has to be
        // handled above this test.
        if (i + 1 >= argc)
            return false;
        if (arg == "--schedule") {
            const std::string name = argv[++i];
            if (name != "full" && name != "steady")
                return false;
            o.schedule = name == "full" ? soak::Schedule::Full : soak::Schedule::Steady;
            continue;
        }
        // The ++i steps over the value, so that the loop does not read it as the next option.
        const double v = std::strtod(argv[++i], nullptr);
        if (arg == "--audio-minutes")
            o.audioMinutes = v;
        else if (arg == "--wall-minutes")
            o.wallMinutes = v;
        else if (arg == "--sample-seconds")
            o.sampleSeconds = v;
        else if (arg == "--warmup-cycles")
            o.warmupCycles = static_cast<int>(v);
        else if (arg == "--rss-slack-kib")
            o.rssSlackKib = v;
        else
            return false;
    }
    // The cast above cuts off fractions, so a warm-up of 0.5 becomes 0 and is refused here.
    // Without a full pass, the baseline would be taken while the stores are still growing, and the
    // run would report that as a leak.
    return o.audioMinutes > 0 && o.sampleSeconds > 0 && o.warmupCycles >= 1;
}

double mib(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: soak [--audio-minutes M] [--wall-minutes W] [--sample-seconds S]"
                             " [--warmup-cycles C] [--rss-slack-kib K] [--schedule full|steady]"
                             " [--no-latency-bound]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    // Taken before the warm-up, so the wall limit and the speed printed at the end include it.
    const auto start = Clock::now();
    const auto wallSeconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    // Printing allocates the output buffer on first use: do it before the warm-up ends.
    std::printf("soak: %.0f min of audio, sampling every %.0f s after %d warm-up pass(es)\n", o.audioMinutes,
        o.sampleSeconds, o.warmupCycles);
    std::fflush(stdout);
    soak::SoakRun run(1, 1.0, o.schedule, o.latencyBound);
    // Counted in whole cycles of the schedule, so that each part of it has run before the baseline
    // is taken.
    const std::uint64_t warmupSteps = run.stepsPerCycle() * static_cast<std::uint64_t>(o.warmupCycles);
    while (run.steps() < warmupSteps)
        run.step();
    const soak::MemorySample base = soak::sampleMemory();
    std::printf("warm-up: %.1f s of audio in %.1f s; resident %.2f MiB, heap %zu bytes\n", run.audioSeconds(),
        wallSeconds(), mib(base.residentBytes), base.heapBytes);
    std::fflush(stdout);

    // Both peaks start at the baseline, so the growth worked out below cannot be negative.
    std::size_t maxResident = base.residentBytes;
    std::size_t maxHeap = base.heapBytes;
    const double endAudio = o.audioMinutes * 60.0;
    // The warm-up counts towards the audio limit. If it already reached that limit, the loop is
    // skipped and only the final sample is compared.
    double nextSample = run.audioSeconds() + o.sampleSeconds;
    while (run.audioSeconds() < endAudio && (o.wallMinutes <= 0 || wallSeconds() < o.wallMinutes * 60.0)) {
        run.step();
        if (run.audioSeconds() >= nextSample) {
            // Moves on by the interval, not from the present time, so late steps do not add up.
            // After a warm-up of 100 s with the default 60 s, samples fall due at 160 s, 220 s and
            // so on.
            nextSample += o.sampleSeconds;
            const soak::MemorySample m = soak::sampleMemory();
            maxResident = std::max(maxResident, m.residentBytes);
            maxHeap = std::max(maxHeap, m.heapBytes);
            std::printf("audio %8.1f s  wall %7.1f s  resident %.2f MiB  heap %zu bytes  engine holds %u frames\n",
                run.audioSeconds(), wallSeconds(), mib(m.residentBytes), m.heapBytes, run.heldOutFrames());
            std::fflush(stdout);
        }
    }
    // Catches growth since the last interval, and is the only later sample if the run ended before
    // the first one was due.
    const soak::MemorySample end = soak::sampleMemory();
    maxResident = std::max(maxResident, end.residentBytes);
    maxHeap = std::max(maxHeap, end.heapBytes);

    const double audio = run.audioSeconds();
    const double wall = wallSeconds();
    // Converted before subtracting, because the sizes are unsigned.
    const double rssGrowthKib = (static_cast<double>(maxResident) - static_cast<double>(base.residentBytes)) / 1024.0;
    const long long heapGrowth = static_cast<long long>(maxHeap) - static_cast<long long>(base.heapBytes);
    std::printf("soaked %.2f h of audio (%.0f s) through each chain in %.1f s of wall time (%.1fx real time)\n",
        audio / 3600.0, audio, wall, audio / wall);
    // The chorus count is derived from the steps, one block for every four pitch blocks, rounded
    // up: 5 steps give (5 + 3) / 4 = 2.
    std::printf("pitch blocks %llu, pitch changes %llu, frames out %llu, chorus blocks %llu, checksum %08x\n",
        static_cast<unsigned long long>(run.steps()), static_cast<unsigned long long>(run.pitchChanges()),
        static_cast<unsigned long long>(run.framesOut()), static_cast<unsigned long long>((run.steps() + 3) / 4),
        run.checksum());
    std::printf("resident after warm-up %.2f MiB, peak %.2f MiB, end %.2f MiB: growth %.0f KiB (slack %.0f KiB)\n",
        mib(base.residentBytes), mib(maxResident), mib(end.residentBytes), rssGrowthKib, o.rssSlackKib);
    std::printf("heap after warm-up %zu bytes, peak %zu, end %zu: growth %lld bytes\n", base.heapBytes, maxHeap,
        end.heapBytes, heapGrowth);
    // Frames become seconds at 44100 per second, so 22050 frames are 0.50 s. These figures are
    // printed but do not enter the verdict below.
    std::printf("engine output held at the end %u frames (%.2f s), at most %u frames (%.2f s)\n", run.heldOutFrames(),
        run.heldOutFrames() / 44100.0, run.maxHeldOutFrames(), run.maxHeldOutFrames() / 44100.0);
    // The heap gets no slack, so a single byte above the baseline fails the run. The resident set
    // may grow by the slack, 1024 KiB by default.
    const bool flat = heapGrowth <= 0 && rssGrowthKib <= o.rssSlackKib;
    std::printf("%s\n", flat ? "memory flat after warm-up" : "MEMORY GREW after warm-up");
    return flat ? 0 : 1;
}
