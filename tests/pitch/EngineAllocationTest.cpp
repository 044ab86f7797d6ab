// Steady-state processing obtains no memory. Kept in its own executable because it
// replaces the global operator new to count allocations.
#include "tests/pitch/EngineTestAccess.h"
#include "pitch/PitchShifter.h"

#include "tests/pitch/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace pitch {
namespace {

// The rate converter and the work buffer stop growing after the first blocks, and so
// does the stretcher where rate and advance divide exactly (0, +-12, +24 semitones).
// Elsewhere the truncated advance per splice makes the stretcher produce a fraction of
// a frame per block more than its pacing hands out (about 0.1 to 0.2 at +-6), so its
// output store creeps up by one growth every few hundred blocks; the test allows
// exactly those growths and no other allocation.
TEST(EngineAllocation, SteadyStateProcessObtainsNoMemory)
{
    struct Case {
        int channels;
        int32_t semitones;
        bool exact;
    };
    const Case cases[] = {{1, -12, true}, {1, 0, true}, {1, 12, true}, {1, 24, true}, {2, 12, true}, {1, -6, false},
        {1, 1, false}, {1, 6, false}, {2, -7, false}};
    for (const Case& c : cases) {
        for (auto kernels : {PitchShifter::Kernels::Auto, PitchShifter::Kernels::Plain}) {
            PitchShifter s(kernels);
            s.setChannels(c.channels);
            s.setSampleRate(44100);
            // One output block per 512-frame input block, as the application plays them.
            s.setOutputBlockBytes(1024 * static_cast<uint32_t>(c.channels));
            ASSERT_TRUE(s.setSemitoneShift(c.semitones));
            std::vector<int16_t> in(512 * static_cast<size_t>(c.channels));
            std::vector<int16_t> out(512 * static_cast<size_t>(c.channels));
            uint64_t t = 0;
            auto block = [&] {
                for (size_t i = 0; i < in.size(); ++i, ++t) {
                    in[i] = static_cast<int16_t>(10000.0 * std::sin(0.0627 * static_cast<double>(t)) +
                                                 3000.0 * std::sin(0.00731 * static_cast<double>(t)));
                }
                s.process(out.data(), in.data(), 512);
            };
            // Warm-up: the stores reach their sizes within the first splices.
            for (int k = 0; k < 300; ++k) {
                block();
            }
            const uint32_t work = ShifterAccess::workCapacity(s);
            const uint32_t store = ConverterAccess::storeCapacity(ShifterAccess::rateConverter(s));
            const uint32_t scratch = ConverterAccess::scratchCapacity(ShifterAccess::rateConverter(s));
            const uint32_t stretchIn = Access::inCapacity(s.stretcher());
            uint64_t outputGrowths = 0;
            const uint64_t before = enginetest::allocationCount();
            for (int k = 0; k < 600; ++k) {
                const uint32_t capacity = Access::outCapacity(s.stretcher());
                block();
                outputGrowths += Access::outCapacity(s.stretcher()) != capacity ? 1 : 0;
            }
            const uint64_t counted = enginetest::allocationCount() - before;
            const auto where = ::testing::Message() << c.channels << " channels, " << c.semitones << " semitones";
            EXPECT_EQ(counted, outputGrowths) << where;
            EXPECT_LE(outputGrowths, 6u) << where;
            if (c.exact) {
                EXPECT_EQ(counted, 0u) << where;
            }
            EXPECT_EQ(ShifterAccess::workCapacity(s), work) << where;
            EXPECT_EQ(ConverterAccess::storeCapacity(ShifterAccess::rateConverter(s)), store) << where;
            EXPECT_EQ(ConverterAccess::scratchCapacity(ShifterAccess::rateConverter(s)), scratch) << where;
            EXPECT_EQ(Access::inCapacity(s.stretcher()), stretchIn) << where;
        }
    }
}

}  // namespace
}  // namespace pitch
