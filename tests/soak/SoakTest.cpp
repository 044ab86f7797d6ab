// Short soaks in the test suite. After a warm-up that visits every pitch of the
// schedule, further passes of both signal chains must not grow the allocator's
// bytes and must keep the resident set within a small slack.

#include "tests/soak/SoakRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Peak {
    soak::MemorySample base;
    std::size_t heap = 0;
    std::size_t resident = 0;
};

// Runs `warmupCycles` passes, samples, then runs to `endCycles` passes.
Peak runCycles(soak::SoakRun& run, std::uint64_t warmupCycles, std::uint64_t endCycles)
{
    const std::uint64_t cycle = run.stepsPerCycle();
    while (run.steps() < warmupCycles * cycle)
        run.step();
    Peak p;
    p.base = soak::sampleMemory();
    p.heap = p.base.heapBytes;
    p.resident = p.base.residentBytes;
    while (run.steps() < endCycles * cycle) {
        run.step();
        if (run.steps() % 256 == 0) {
            const soak::MemorySample m = soak::sampleMemory();
            p.heap = std::max(p.heap, m.heapBytes);
            p.resident = std::max(p.resident, m.residentBytes);
        }
    }
    return p;
}

// The engine at tweetle's default pitch (+6, truncated ratios) with its
// latency bound, the chorus with voices switched and moved throughout. Without
// the bound the held output creeps up by about 1000 frames a minute, and the
// output store with it.
TEST(Soak, MemoryAndHeldOutputStayFlatAfterWarmUp)
{
    soak::SoakRun run(7, 1.0, soak::Schedule::Steady);  // 10 s of audio per pass
    const std::uint64_t cycle = run.stepsPerCycle();
    // The bound takes about four passes to bring the held output down to its level.
    while (run.steps() < 5 * cycle)
        run.step();
    run.resetMaxHeldOutFrames();
    const Peak p = runCycles(run, 5, 9);
    ASSERT_GT(p.base.residentBytes, 0u);
    EXPECT_EQ(p.heap, p.base.heapBytes) << "allocator bytes grew after warm-up";
    EXPECT_LE(p.resident, p.base.residentBytes + 256 * 1024) << "resident set grew after warm-up";
    // One splice's output and a few blocks: the latency stays put.
    EXPECT_LE(run.maxHeldOutFrames(), 3104u + 4 * 512u);
    EXPECT_GT(run.framesOut(), 0u);
    EXPECT_GE(run.pitchChanges(), 9u);
}

}  // namespace
