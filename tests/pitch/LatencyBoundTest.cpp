// The engine's optional latency bound: with truncated ratios the stretcher makes a
// little more output than its pacing hands out, and the bound trims the surplus at
// splices so that the held output, and the latency, stay put over hours.
#include "tests/pitch/EngineTestAccess.h"
#include "tests/pitch/StretcherTestAccess.h"
#include "pitch/PitchShifter.h"
#include "pitch/SampleQueue.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pitch {
namespace {

constexpr uint32_t kBlock = 512;
constexpr double kRate = 44100.0;
// Segment minus cross-fade at 44100 Hz: the output of one splice.
constexpr uint32_t kSpliceOutput = 3616 - 512;
// Largest trim of one splice at 44100 Hz: (segment - 2 x fade) / 16.
constexpr uint32_t kMaxTrim = (3616 - 2 * 512) / 16;

#if defined(__SANITIZE_ADDRESS__)
// Unoptimised and instrumented: long enough to settle, short enough to finish.
constexpr double kLongMinutes = 3.0;
#else
constexpr double kLongMinutes = 20.0;
#endif

uint32_t blocksFor(double minutes)
{
    return static_cast<uint32_t>(minutes * 60.0 * kRate / kBlock);
}

// The application's configuration: one channel, 44100 Hz, 1024-byte output blocks.
void configure(PitchShifter& s, int32_t semitones, bool bound)
{
    s.setChannels(1);
    s.setSampleRate(44100);
    s.setOutputBlockBytes(2 * kBlock);
    s.setLatencyBound(bound);
    ASSERT_TRUE(s.setSemitoneShift(semitones));
}

// Something like a voice: two partials with a slow vibrato and level swell, and a
// little deterministic noise.
class VoiceSource {
public:
    void fill(std::vector<int16_t>& block)
    {
        for (auto& v : block) {
            const double t = static_cast<double>(n_++) / kRate;
            const double vibrato = 3.0 * std::sin(2.0 * M_PI * 5.0 * t);
            phase_ += 2.0 * M_PI * (180.0 + vibrato) / kRate;
            const double level = 0.6 + 0.4 * std::sin(2.0 * M_PI * 0.3 * t);
            noise_ = noise_ * 1664525u + 1013904223u;
            const double hiss = static_cast<double>(static_cast<int32_t>(noise_ >> 16) - 32768) / 32768.0;
            v = static_cast<int16_t>(
                level * (9000.0 * std::sin(phase_) + 4000.0 * std::sin(3.0 * phase_)) + 300.0 * hiss);
        }
    }

private:
    uint64_t n_ = 0;
    double phase_ = 0.0;
    uint32_t noise_ = 1;
};

TEST(LatencyBound, OffByDefault)
{
    PitchShifter s;
    EXPECT_FALSE(ShifterAccess::latencyBound(s));
    EXPECT_FALSE(Access::surplusTrim(s.stretcher()));
    s.setLatencyBound(true);
    EXPECT_TRUE(ShifterAccess::latencyBound(s));
    EXPECT_TRUE(Access::surplusTrim(s.stretcher()));
    s.setLatencyBound(false);
    EXPECT_FALSE(ShifterAccess::latencyBound(s));
}

// One splice with a chosen amount of output already held. The first splice matches
// against silence, so it splices at offset 0 and the trim is visible exactly: the
// segment ends `trim` frames early and the fade tail is taken from there.
TEST(LatencyBound, SpliceTrimsTheSurplusAboveOneCallPlusThreeBlocks)
{
    constexpr uint32_t kFrames = 4850;  // exactly framesNeeded at tempo 10000
    constexpr uint32_t kLimit = kFrames + 3 * kBlock;
    struct Case {
        bool on;
        uint32_t held;
        uint32_t budget;  // delay queued after the engine
        uint32_t trim;
        uint32_t budgetLeft;
    };
    const Case cases[] = {
        {true, 0, 0, 0, 0},
        {true, kLimit, 0, 0, 0},
        {true, kLimit + 1, 0, 1, 0},
        {true, kLimit + kMaxTrim, 0, kMaxTrim, 0},
        {true, kLimit + 5000, 0, kMaxTrim, 0},
        {false, kLimit + 5000, 0, 0, 0},
        // A budget is won back on top of the own surplus, within one splice's limit.
        {true, 0, 40, 40, 0},
        {true, kLimit + 30, 40, 70, 0},
        {true, kLimit + 30, 5000, kMaxTrim, 5000 - (kMaxTrim - 30)},
        {true, kLimit + 5000, 40, kMaxTrim, 40},
        {false, 0, 5000, 0, 5000},
    };
    std::vector<int16_t> ramp(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ramp[i] = static_cast<int16_t>(1 + i);
    }
    for (const auto& variant : stretcherVariants()) {
        for (const Case& c : cases) {
            auto t = variant.make();
            t->setChannelCount(1);
            t->setBlockBytes(2 * kBlock);
            t->setSurplusTrim(c.on);
            t->setTrimBudget(c.budget);
            const std::vector<int16_t> earlier(c.held, 7);
            Access::output(*t).append(earlier.data(), c.held);
            std::vector<int16_t> out(kBlock, 0);
            const uint32_t handed = t->process(out.data(), ramp.data(), kFrames);
            const auto where = ::testing::Message()
                               << variant.name << ", held " << c.held << ", budget " << c.budget << ", on " << c.on;

            EXPECT_EQ(Access::trimmedFrames(*t), c.trim) << where;
            EXPECT_EQ(Access::trimBudget(*t), c.budgetLeft) << where;
            EXPECT_EQ(t->outFrames() + handed, c.held + kSpliceOutput - c.trim) << where;
            // The last frame copied and the fade tail continue the input without a gap.
            const uint32_t end = kSpliceOutput - c.trim;  // input frame after the copy
            const int16_t* held = Access::outSamples(*t) + Access::outFront(*t);
            EXPECT_EQ(held[t->outFrames() - 1], ramp[end - 1]) << where;
            EXPECT_EQ(Access::fadeTail(*t)[0], ramp[end]) << where;
            EXPECT_EQ(Access::fadeTail(*t)[511], ramp[end + 511]) << where;
            // The input advance is the specified one whatever the trim.
            EXPECT_EQ(Access::inFrames(*t), kFrames - 3104u) << where;
        }
    }
}

// Hours of live use compressed into long runs at pitches whose ratios truncate: with
// the bound on, the held output never exceeds one call's input plus three blocks plus
// one splice, the output store stops growing, and after warm-up every call hands out
// a full block, so the output count keeps pace with the input exactly.
TEST(LatencyBound, HeldOutputAndStoreStayBoundedOverLongRuns)
{
    struct Case {
        int32_t semitones;
        // Audio time after which the held output has reached the limit and the store
        // its size (with some margin); shorter runs check only the bounds.
        double settleMinutes;
    };
    // -21 gains so little per splice that it takes minutes to reach the limit.
    const Case cases[] = {{6, 1.0}, {-6, 2.5}, {7, 1.5}, {1, 1.5}, {-21, 8.0}, {-85, 0.5}, {47, 0.5}};
    const uint32_t blocks = blocksFor(kLongMinutes);
    for (const Case& c : cases) {
        const uint32_t settled = blocksFor(c.settleMinutes);
        PitchShifter s;
        configure(s, c.semitones, true);
        // The converter hands the stretcher at most this many frames per call.
        const uint32_t callFrames = kBlock * 10000u / s.effectiveRate() + 2;
        const uint32_t bound = callFrames + 3 * kBlock + kSpliceOutput;
        VoiceSource voice;
        std::vector<int16_t> in(kBlock);
        std::vector<int16_t> out(kBlock);
        uint32_t maxHeld = 0;
        uint32_t shortLate = 0;
        uint32_t settledCapacity = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            voice.fill(in);
            const uint32_t n = s.process(out.data(), in.data(), kBlock);
            maxHeld = std::max(maxHeld, s.stretcher().outFrames());
            if (b == settled) {
                settledCapacity = Access::outCapacity(s.stretcher());
            }
            if (b > blocks / 2 && n != kBlock) {
                ++shortLate;
            }
        }
        const auto where = ::testing::Message() << c.semitones << " semitones";
        EXPECT_LE(maxHeld, bound) << where;
        EXPECT_LE(Access::outCapacity(s.stretcher()), SampleQueue::grownCapacity(bound)) << where;
        EXPECT_EQ(shortLate, 0u) << where;
        if (settled < blocks) {
            EXPECT_EQ(Access::outCapacity(s.stretcher()), settledCapacity) << where;
            // Without the bound the held output would have crept up for the whole run.
            EXPECT_GT(Access::trimmedFrames(s.stretcher()), 0u) << where;
        }
    }
}

// Without the bound the held output creeps up at +6 (the fault the bound mends); with
// it, it stays flat. Same input, same number of blocks.
TEST(LatencyBound, WithoutTheBoundTheHeldOutputCreepsUp)
{
    const uint32_t blocks = blocksFor(kLongMinutes);
    uint32_t lateHeld[2] = {0, 0};
    for (bool bound : {false, true}) {
        PitchShifter s;
        configure(s, 6, bound);
        VoiceSource voice;
        std::vector<int16_t> in(kBlock);
        std::vector<int16_t> out(kBlock);
        uint32_t halfHeld = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            voice.fill(in);
            s.process(out.data(), in.data(), kBlock);
            // The lowest point of the splice cycle, measured over a few cycles.
            if (b >= blocks / 2 - 64 && b < blocks / 2) {
                halfHeld = std::max(halfHeld, s.stretcher().outFrames());
            }
            if (b >= blocks - 64) {
                lateHeld[bound ? 1 : 0] = std::max(lateHeld[bound ? 1 : 0], s.stretcher().outFrames());
            }
        }
        if (bound) {
            EXPECT_LE(lateHeld[1], halfHeld + kMaxTrim);
        } else {
            // About 0.2 frames per block over the second half.
            EXPECT_GT(lateHeld[0], halfHeld + blocks / 20);
        }
    }
    EXPECT_LT(lateHeld[1], lateHeld[0]);
}

// Where rate, tempo and advance divide exactly the output never reaches the limit,
// so the bound changes nothing: the output is bit-identical with it on or off.
TEST(LatencyBound, ExactRatiosGiveTheSameOutputEitherWay)
{
    struct Case {
        int32_t semitones;
    };
    const Case cases[] = {{0}, {12}, {-12}, {24}, {-24}};
    const uint32_t blocks = blocksFor(1.0);
    for (const Case& c : cases) {
        PitchShifter plain;
        PitchShifter bounded;
        configure(plain, c.semitones, false);
        configure(bounded, c.semitones, true);
        VoiceSource voice;
        std::vector<int16_t> in(kBlock);
        std::vector<int16_t> a(kBlock);
        std::vector<int16_t> b(kBlock);
        uint32_t mismatches = 0;
        for (uint32_t k = 0; k < blocks; ++k) {
            voice.fill(in);
            const uint32_t na = plain.process(a.data(), in.data(), kBlock);
            const uint32_t nb = bounded.process(b.data(), in.data(), kBlock);
            if (na != nb || !std::equal(a.begin(), a.begin() + na, b.begin())) {
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.semitones << " semitones";
        EXPECT_EQ(Access::trimmedFrames(bounded.stretcher()), 0u) << c.semitones << " semitones";
    }
}

// The plain and the fast kernels trim at the same splices by the same amounts.
TEST(LatencyBound, PlainAndFastKernelsStayIdentical)
{
    PitchShifter fast(PitchShifter::Kernels::Auto);
    PitchShifter plain(PitchShifter::Kernels::Plain);
    configure(fast, 6, true);
    configure(plain, 6, true);
    VoiceSource voice;
    std::vector<int16_t> in(kBlock);
    std::vector<int16_t> a(kBlock);
    std::vector<int16_t> b(kBlock);
    uint32_t mismatches = 0;
    for (uint32_t k = 0; k < blocksFor(1.5); ++k) {
        voice.fill(in);
        const uint32_t na = fast.process(a.data(), in.data(), kBlock);
        const uint32_t nb = plain.process(b.data(), in.data(), kBlock);
        if (na != nb || !std::equal(a.begin(), a.begin() + na, b.begin())) {
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(Access::trimmedFrames(plain.stretcher()), 0u);
    EXPECT_EQ(Access::trimmedFrames(fast.stretcher()), Access::trimmedFrames(plain.stretcher()));
}

// A 440 Hz sine at +6 keeps its pitch with the bound on, and the trimmed splices add
// no click: no step between neighbouring samples beyond the sine's own steepest one,
// and no kink (second difference) beyond what the unbounded engine's splices give.
TEST(LatencyBound, SineKeepsItsPitchAndTrimsAreNotHeard)
{
    constexpr double kHz = 440.0;
    constexpr double kAmplitude = 12000.0;
    const double shifted = kHz * std::sqrt(2.0);
    const uint32_t blocks = blocksFor(3.0);
    const uint32_t warmUp = blocksFor(0.25);
    int32_t maxStep[2] = {0, 0};
    int32_t maxKink[2] = {0, 0};
    for (bool bound : {false, true}) {
        PitchShifter s;
        configure(s, 6, bound);
        std::vector<int16_t> out(kBlock);
        std::vector<int16_t> tail;
        int16_t p1 = 0;
        int16_t p2 = 0;
        uint64_t seen = 0;
        uint64_t trimmedAtWarmUp = 0;
        for (uint32_t k = 0; k < blocks; ++k) {
            const auto in = testsupport::sineBlock(kHz, kRate, static_cast<uint64_t>(k) * kBlock, kBlock, kAmplitude);
            const uint32_t n = s.process(out.data(), in.data(), kBlock);
            if (k == warmUp) {
                trimmedAtWarmUp = Access::trimmedFrames(s.stretcher());
            }
            for (uint32_t i = 0; i < n; ++i, ++seen) {
                const int16_t x = out[i];
                if (k > warmUp && seen >= 2) {
                    const int i0 = bound ? 1 : 0;
                    maxStep[i0] = std::max(maxStep[i0], std::abs(x - p1));
                    maxKink[i0] = std::max(maxKink[i0], std::abs(x - 2 * p1 + p2));
                }
                p2 = p1;
                p1 = x;
            }
            if (k + 40 >= blocks) {
                tail.insert(tail.end(), out.begin(), out.begin() + n);
            }
        }
        const auto where = ::testing::Message() << "bound " << bound;
        EXPECT_NEAR(testsupport::peakFrequency(tail, kRate, shifted - 50.0, shifted + 50.0), shifted, 0.5) << where;
        if (bound) {
            // Trims happened while the samples were being checked.
            EXPECT_GT(Access::trimmedFrames(s.stretcher()), trimmedAtWarmUp + 100);
        }
    }
    const double steepest = kAmplitude * 2.0 * M_PI * shifted / kRate;
    EXPECT_LE(maxStep[1], static_cast<int32_t>(steepest * 1.05) + 2);
    EXPECT_LE(maxKink[1], maxKink[0] + 2);
}

}  // namespace
}  // namespace pitch
