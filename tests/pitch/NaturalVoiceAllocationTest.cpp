// The natural voice obtains no memory once set up, whatever the block size,
// pitch or sound. Kept in its own executable because it replaces the global
// operator new to count allocations.
#include "pitch/NaturalVoice.h"

#include "tests/pitch/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace pitch {
namespace {

TEST(NaturalVoiceAllocation, ProcessObtainsNoMemory)
{
    struct Case {
        int semitones;
        std::size_t block;
    };
    const Case cases[] = {{-12, 512}, {-5, 64}, {0, 512}, {6, 1}, {12, 333}, {12, 4096}};
    for (const Case& c : cases) {
        NaturalVoice engine;
        ASSERT_TRUE(engine.setSemitoneShift(c.semitones));
        // A voice with pauses, hiss and clicks: every path of the engine runs.
        std::vector<std::int16_t> in(3 * 44100);
        std::uint32_t state = 1u;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            const bool voiced = std::fmod(t, 0.5) < 0.3;
            state = state * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(state >> 16) - 32768.0) * 0.02;
            const double tone =
                8000.0 * std::sin(2.0 * 3.14159265 * 150.0 * t) + 3000.0 * std::sin(2.0 * 3.14159265 * 450.0 * t);
            const double click = i % 20000 < 30 ? 25000.0 : 0.0;
            in[i] = static_cast<std::int16_t>((voiced ? tone : hiss) + click);
        }
        std::vector<std::int16_t> out(in.size());
        const uint64_t before = enginetest::allocationCount();
        for (std::size_t i = 0; i < in.size(); i += c.block) {
            const std::size_t n = std::min(c.block, in.size() - i);
            engine.process(in.data() + i, out.data() + i, n);
        }
        EXPECT_EQ(enginetest::allocationCount() - before, 0u) << c.semitones << " semitones, blocks of " << c.block;
        engine.reset();
        ASSERT_TRUE(engine.setSemitoneShift(-c.semitones));
        EXPECT_EQ(enginetest::allocationCount() - before, 0u) << "reset and pitch change";
    }
}

}  // namespace
}  // namespace pitch
