/*
 * Checks the plain and the paired low-pass filter: the tap design, the number of frames written
 * and the arithmetic. An output sample is the sum of taps times samples shifted right by 13, and a
 * run over n frames yields n minus the tap count. The helpers rebuild that sum in 64 bits and
 * narrow it in two ways, by wrapping as the plain form does or by saturating as the paired form
 * does for two channels. Most tests build both variants through makeFilter and hold them to the
 * same expectations.
 */
#include "tests/pitch/EngineTestAccess.h"
#include "pitch/LowPassFir.h"
#include "pitch/LowPassFirMmx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace pitch {
namespace {

// Output buffers are filled with this value first, so a sample that still holds it shows where the
// filter stopped writing.
constexpr int16_t kGuard = 0x5a5a;

struct Variant {
    const char* name;
    bool paired;
};
constexpr Variant kVariants[] = {{"plain", false}, {"paired", true}};

// Both kinds come back as the base class, so one test body can drive either through the same
// calls.
std::unique_ptr<LowPassFir> makeFilter(bool paired, uint32_t length)
{
    if (paired) {
        return std::make_unique<LowPassFirMmx>(length);
    }
    return std::make_unique<LowPassFir>(length);
}

// The exact sum of one output sample, independent of the code under test.
int64_t exactSum(const LowPassFir& f, const int16_t* in, uint32_t frame, int channels, int channel)
{
    int64_t s = 0;
    for (uint32_t i = 0; i < FilterAccess::tapCount(f); ++i) {
        // Widened before multiplying: a single product can reach 2^30, so 128 of them can pass 32
        // bits. The index steps by whole frames: for frame 3, tap 2, channel 1 of two it is 2 * (3
        // + 2) + 1 = 11.
        s += int64_t{FilterAccess::taps(f)[i]} * in[static_cast<size_t>(channels) * (frame + i) + channel];
    }
    return s;
}

// Wraps into 16 bits by going through unsigned types: 40000 keeps its bits and reads back as 40000
// - 65536 = -25536.
int16_t lowBits(int64_t shifted)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(shifted) & 0xffffu));
}

// Clamps instead of wrapping, so 40000 becomes 32767 and -40000 becomes -32768.
int16_t saturated(int64_t shifted)
{
    return static_cast<int16_t>(std::clamp<int64_t>(shifted, -32768, 32767));
}

TEST(LowPassFir, TapCountRoundsDownToEightsAndCapsAt128)
{
    struct Case {
        uint32_t length;
        uint32_t taps;
        uint32_t groups;
    };
    // Taps are the length rounded down to a multiple of 8 and capped at 128, and groups are taps /
    // 8: 100 gives 96 taps in 12 groups, and 15 gives 8 taps in one.
    const Case cases[] = {
        {32, 32, 4}, {100, 96, 12}, {128, 128, 16}, {129, 128, 16}, {1000, 128, 16}, {8, 8, 1}, {15, 8, 1}};
    for (const Variant& v : kVariants) {
        for (const Case& c : cases) {
            auto f = makeFilter(v.paired, c.length);
            EXPECT_EQ(FilterAccess::tapCount(*f), c.taps) << v.name << " length " << c.length;
            EXPECT_EQ(FilterAccess::groupCount(*f), c.groups) << v.name << " length " << c.length;
            EXPECT_EQ(FilterAccess::cutoff(*f), 0.5);
            // A later setTapCount designs for the new length.
            f->setTapCount(32);
            EXPECT_EQ(FilterAccess::tapCount(*f), 32u);
            // Taps 0 and 31 mirror each other only in a 32-tap design. After a longer one,
            // leftover taps would put the partner of tap 0 elsewhere, at 127 for 128 taps.
            EXPECT_EQ(FilterAccess::taps(*f)[0], FilterAccess::taps(*f)[31]);
        }
    }
}

TEST(LowPassFir, QuarterCutoffTapsAndTheirSum)
{
    // One half of the symmetric design, starting beside the centre, which lies between taps 15 and
    // 16. Entry i is expected at both 15 - i and 16 + i. This half adds up to 3745, hence the
    // whole sum of 7490 below.
    const int16_t fromCentre[16] = {3368, 1103, -638, -431, 312, 232, -174, -131, 98, 72, -51, -36, 24, 16, -11, -8};
    for (const Variant& v : kVariants) {
        auto f = makeFilter(v.paired, 32);
        f->setCutoff(0.25);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(FilterAccess::taps(*f)[15 - i], fromCentre[i]) << v.name << " tap " << 15 - i;
            EXPECT_EQ(FilterAccess::taps(*f)[16 + i], fromCentre[i]) << v.name << " tap " << 16 + i;
        }
        const int sum = std::accumulate(FilterAccess::taps(*f).begin(), FilterAccess::taps(*f).begin() + 32, 0);
        EXPECT_EQ(sum, 7490);

        // A constant 8192 comes out as the tap sum, in both layouts.
        std::vector<int16_t> mono(40, 8192);
        std::vector<int16_t> out(8, 0);
        // 8192 is 2^13, so the shift by 13 cancels it exactly. The 40 frames less 32 taps leave 8
        // outputs.
        ASSERT_EQ(f->filterMono(out.data(), mono.data(), 40), 8u);
        for (int16_t s : out) {
            EXPECT_EQ(s, 7490);
        }
        std::vector<int16_t> stereo(80, 8192);
        std::vector<int16_t> out2(16, 0);
        // The result counts frames, not samples: 8 frames here are the 16 samples checked below.
        ASSERT_EQ(f->filterFrames(out2.data(), stereo.data(), 40, 2), 8u);
        for (int16_t s : out2) {
            EXPECT_EQ(s, 7490);
        }
    }
}

TEST(LowPassFir, DefaultDesignIsSymmetricAndSumsToAbout7500)
{
    // Cut-off 0.5: taps at half-integer distances of sin(pi x)/(pi x), so the centre
    // pair carries most of the weight, at every length.
    LowPassFir f(128);
    // Shortening from 128 taps makes this check the design done by setTapCount, not the one from
    // construction.
    f.setTapCount(32);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(FilterAccess::taps(f)[i], FilterAccess::taps(f)[31 - i]);
    }
    // Tap 15 lies half a step from the centre, where sin(pi x)/(pi x) is 2/pi, about 0.64, the
    // highest value at the half-integer distances.
    EXPECT_GT(FilterAccess::taps(f)[15], 4000);
    const int sum = std::accumulate(FilterAccess::taps(f).begin(), FilterAccess::taps(f).begin() + 32, 0);
    EXPECT_NEAR(sum, 7500, 60);
    for (uint32_t n : {8u, 64u, 128u}) {
        f.setTapCount(n);
        const int s = std::accumulate(FilterAccess::taps(f).begin(), FilterAccess::taps(f).begin() + n, 0);
        EXPECT_NEAR(s, 7500, 300) << n << " taps";
    }
}

TEST(LowPassFirMmx, PairedTapsFollowTheEvaluationOrder)
{
    for (uint32_t length : {8u, 32u, 128u}) {
        LowPassFirMmx f(length);
        for (double cutoff : {0.25, 0.4719}) {
            // The same filter is given two cut-offs in turn, so a paired table left over from the
            // first would fail on the second.
            f.setCutoff(cutoff);
            const auto& t = FilterAccess::taps(f);
            const auto& p = FilterAccess::pairedTaps(f);
            // Four taps take eight paired entries, so 128 taps make 32 runs and fill all 256
            // slots.
            for (uint32_t r = 0; r < length / 4; ++r) {
                // A run holds its even taps twice, then its odd taps twice. Run 1, for example, is
                // taps 4, 6, 4, 6, 5, 7, 5, 7.
                const int16_t expected[8] = {t[4 * r], t[4 * r + 2], t[4 * r], t[4 * r + 2], t[4 * r + 1], t[4 * r + 3],
                    t[4 * r + 1], t[4 * r + 3]};
                for (int k = 0; k < 8; ++k) {
                    EXPECT_EQ(p[8 * r + k], expected[k]) << "length " << length << " run " << r;
                }
            }
        }
    }
    // Usable straight after construction too.
    LowPassFirMmx fresh(32);
    EXPECT_EQ(FilterAccess::pairedTaps(fresh)[0], FilterAccess::taps(fresh)[0]);
    EXPECT_EQ(FilterAccess::pairedTaps(fresh)[1], FilterAccess::taps(fresh)[2]);
    // Entry 28 is in run 3 and holds tap 13. Requiring a nonzero value matters because the two
    // comparisons above would also pass if both tables were still zero.
    EXPECT_NE(FilterAccess::pairedTaps(fresh)[8 * 3 + 4], 0);
}

TEST(LowPassFir, OutputCountsAndNoWriteBeyondThem)
{
    struct Case {
        bool paired;
        int channels;
        uint32_t frames;
        uint32_t written;
    };
    // With 32 taps the count is frames - 32, and 0 for 32 frames or fewer. The rows with 10 and 5
    // frames matter because an unsigned 10 - 32 would wrap to a huge count.
    const Case cases[] = {
        {false, 1, 32, 0},
        {false, 1, 33, 1},
        {false, 1, 40, 8},
        {false, 1, 10, 0},
        {false, 2, 32, 0},
        {false, 2, 33, 1},
        {false, 2, 35, 3},
        {true, 1, 32, 0},
        {true, 1, 33, 1},  // one channel is the plain evaluation
        {true, 2, 35, 3},  // an odd count too: the last frame alone
        {true, 2, 34, 2},
        {true, 2, 36, 4},
        {true, 2, 37, 5},
        {true, 2, 33, 1},
        {true, 2, 32, 0},
        {true, 2, 5, 0},
    };
    for (const Case& c : cases) {
        auto f = makeFilter(c.paired, 32);
        f->setCutoff(0.25);
        std::vector<int16_t> in(static_cast<size_t>(c.frames) * c.channels, 1000);
        // Room for 128 samples, far more than the 10 that the largest case writes, so an overrun
        // lands on guard values inside the buffer.
        std::vector<int16_t> out(64 * 2, kGuard);
        const uint32_t n = f->filterFrames(out.data(), in.data(), c.frames, c.channels);
        EXPECT_EQ(n, c.written) << (c.paired ? "paired" : "plain") << " ch " << c.channels << " frames " << c.frames;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i < static_cast<size_t>(n) * c.channels) {
                // A constant 1000 gives 7490000 / 8192 = 914 after truncation. The sum is
                // positive, so the division rounds the same way as the filter's shift.
                EXPECT_EQ(out[i], 7490 * 1000 / 8192) << "sample " << i;
            } else {
                EXPECT_EQ(out[i], kGuard) << "overrun at sample " << i;
            }
        }
    }
}

// Input whose first output sum, shifted, is exactly `target` (taps at cut-off 0.25).
std::vector<int16_t> inputForShiftedSum(const LowPassFir& f, int32_t target, uint32_t frames, int channels)
{
    std::vector<int16_t> x(FilterAccess::tapCount(f), 0);
    // The shift rounds down, so sums from target * 8192 up to 8191 more give the same result, for
    // negative targets too. Aiming 100 above the lower end leaves room for a small shortfall in
    // the fill below.
    const int64_t goal = int64_t{target} * 8192 + 100;
    int64_t sum = 0;
    // Fill tap pairs from the centre outwards at full scale with the tap's sign, the
    // last one only as far as needed.
    for (uint32_t k = 0; k < FilterAccess::tapCount(f) / 2 && sum != goal; ++k) {
        const uint32_t a = FilterAccess::tapCount(f) / 2 - 1 - k;
        const uint32_t b = FilterAccess::tapCount(f) / 2 + k;
        const int64_t tap = FilterAccess::taps(f)[a];
        const int64_t pairWeight = 2 * std::abs(tap);
        const int64_t rest = std::abs(goal - sum);
        // Rounding down keeps the sum from passing the goal. For 40000 the goal is 327680100: the
        // first two pairs run at 32767, the third takes 27176, and small amounts after that end 4
        // short, well within the 100. The division needs nonzero taps, which holds for the 32 taps
        // at cut-off 0.25.
        const int64_t amount = std::min<int64_t>(32767, rest / pairWeight);
        // A sample takes the sign that moves the sum towards the goal: when the sum must rise and
        // the tap is negative, the sample is negative as well.
        const int64_t sign = ((goal > sum) == (tap > 0)) ? 1 : -1;
        x[a] = x[b] = static_cast<int16_t>(sign * amount);
        sum += 2 * tap * sign * amount;
    }
    std::vector<int16_t> in(static_cast<size_t>(frames) * channels, 0);
    // Needs frames to be at least the tap count, or the writes would run past the buffer. Frames
    // after the taps stay zero, and with two channels both carry the same signal.
    for (uint32_t i = 0; i < FilterAccess::tapCount(f); ++i) {
        for (int c = 0; c < channels; ++c) {
            in[static_cast<size_t>(i) * channels + c] = x[i];
        }
    }
    return in;
}

TEST(LowPassFir, OutOfRangeSumsWrapInPlainAndSaturateInPaired)
{
    struct Case {
        int32_t shifted;
        int16_t wrapped;
        int16_t saturated;
    };
    // The first two rows leave 16 bits in either direction, where wrapping and clamping differ by
    // sign; 30000 fits, so both forms must return it unchanged.
    const Case cases[] = {{40000, -25536, 32767}, {-40000, 25536, -32768}, {30000, 30000, 30000}};
    for (const Case& c : cases) {
        LowPassFir plain(32);
        LowPassFirMmx paired(32);
        plain.setCutoff(0.25);
        paired.setCutoff(0.25);
        const auto mono = inputForShiftedSum(plain, c.shifted, 33, 1);
        // Confirms that the constructed input really reaches the wanted sum, so that a failure
        // below points at the filter and not at the helper.
        ASSERT_EQ(exactSum(plain, mono.data(), 0, 1, 0) >> 13, c.shifted);
        int16_t out[4] = {0, 0, 0, 0};
        ASSERT_EQ(plain.filterMono(out, mono.data(), 33), 1u);
        EXPECT_EQ(out[0], c.wrapped);
        ASSERT_EQ(paired.filterMono(out, mono.data(), 33), 1u);
        EXPECT_EQ(out[0], c.wrapped) << "one channel is the plain evaluation in both";

        // 34 frames give two output frames, an even count, so the lone last frame of an odd count
        // plays no part. Only frame 0 is checked, since the input was built for its window; out[0]
        // and out[1] are its left and right samples.
        const auto stereo = inputForShiftedSum(plain, c.shifted, 34, 2);
        ASSERT_EQ(plain.filterStereo(out, stereo.data(), 34), 2u);
        EXPECT_EQ(out[0], c.wrapped);
        EXPECT_EQ(out[1], c.wrapped);
        ASSERT_EQ(paired.filterStereo(out, stereo.data(), 34), 2u);
        EXPECT_EQ(out[0], c.saturated);
        EXPECT_EQ(out[1], c.saturated);
    }
}

// Every variant against the exact model: random, full-scale and sparse data, odd
// lengths, unaligned pointers, several tap counts and cut-offs. Every variant writes
// the same count; the paired two-channel form saturates where the plain one wraps.
TEST(LowPassFir, AllVariantsMatchTheExactModel)
{
    // A fixed seed makes a failing case come up again on the next run.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> corner(0, 2);
    const int16_t corners[3] = {32767, -32768, -32767};
    struct Data {
        const char* name;
        int kind;  // 0 random, 1 full scale, 2 quiet random
    };
    const Data kinds[] = {{"random", 0}, {"full-scale", 1}, {"quiet", 2}};
    for (uint32_t taps : {8u, 32u, 96u, 128u}) {
        for (double cutoff : {0.5, 0.4719, 0.25, 0.05}) {
            for (const Data& d : kinds) {
                for (uint32_t extra : {1u, 2u, 3u, 17u, 64u}) {
                    const uint32_t frames = taps + extra;
                    // Sized for two channels plus the one sample skipped below. The one-channel
                    // runs read only the front part of the same data.
                    std::vector<int16_t> buffer(2 * frames + 1);
                    for (auto& s : buffer) {
                        // Full-scale data picks among the extreme values to push sums out of
                        // range, while the quiet kind stays within 4096 of zero.
                        s = d.kind == 1   ? corners[corner(rng)]
                            : d.kind == 2 ? static_cast<int16_t>(any(rng) / 8)
                                          : static_cast<int16_t>(any(rng));
                    }
                    const int16_t* in = buffer.data() + 1;  // unaligned on purpose
                    for (const Variant& v : kVariants) {
                        auto f = makeFilter(v.paired, taps);
                        f->setCutoff(cutoff);
                        for (int channels : {1, 2}) {
                            // Writing starts at index 1, which leaves one guard sample in front
                            // and several behind.
                            std::vector<int16_t> out(2 * frames + 8, kGuard);
                            const uint32_t n = f->filterFrames(out.data() + 1, in, frames, channels);
                            const bool pairedStereo = v.paired && channels == 2;
                            ASSERT_EQ(n, frames - taps);
                            const std::string where = std::string(v.name) + " " + d.name + " taps " +
                                                      std::to_string(taps) + " ch " + std::to_string(channels);
                            for (uint32_t j = 0; j < n; ++j) {
                                for (int c = 0; c < channels; ++c) {
                                    // The window for output frame j starts at input frame j. The
                                    // sum uses the taps of the filter under test, so this checks
                                    // the arithmetic and not the design.
                                    const int64_t shifted = exactSum(*f, in, j, channels, c) >> 13;
                                    const int16_t want = pairedStereo ? saturated(shifted) : lowBits(shifted);
                                    ASSERT_EQ(out[1 + static_cast<size_t>(j) * channels + c], want)
                                        << where << " frame " << j;
                                }
                            }
                            EXPECT_EQ(out[0], kGuard) << where;
                            // The first sample after the n frames written must be untouched, just
                            // like the one before them.
                            EXPECT_EQ(out[1 + static_cast<size_t>(n) * channels], kGuard) << where;
                        }
                    }
                }
            }
        }
    }
}

// Within the level where no sum leaves 16 bits, every variant gives the plain
// form's frames exactly, the same count for every frame count (odd ones
// included: the converter keeps the 32 frames after them as history), at every
// cut-off that the engine designs.
TEST(LowPassFir, EveryVariantEqualsThePlainFormBelowSaturation)
{
    // At this level a sum reaches at most 10000 * 2.32 = 23200, below 32767, so wrapping and
    // saturating give the same result and the variants can be compared directly.
    constexpr int kLevel = 10000;  // taps add up to at most 2.32 x unity in the engine
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> quiet(-kLevel, kLevel);
    const int16_t edges[] = {kLevel, -kLevel};
    for (double cutoff : {0.5, 0.4719, 0.25, 0.0062, 0.059}) {
        // 33 to 37 frames give 1 to 5 outputs, covering short odd and even counts; the larger ones
        // do the same for long runs.
        for (uint32_t frames : {33u, 34u, 35u, 36u, 37u, 503u, 504u, 1025u}) {
            for (int channels : {1, 2}) {
                for (int kind = 0; kind < 2; ++kind) {
                    std::vector<int16_t> in(static_cast<size_t>(frames) * channels);
                    for (auto& s : in) {
                        // The second kind jumps between the two ends of the allowed level, which
                        // drives the sums harder than evenly spread noise.
                        s = kind == 0 ? static_cast<int16_t>(quiet(rng)) : edges[rng() % 2];
                    }
                    LowPassFir plain(32);
                    plain.setCutoff(cutoff);
                    std::vector<int16_t> want(in.size() + 8, kGuard);
                    const uint32_t wantCount = plain.filterFrames(want.data(), in.data(), frames, channels);
                    ASSERT_EQ(wantCount, frames - 32);
                    for (const Variant& v : kVariants) {
                        auto f = makeFilter(v.paired, 32);
                        f->setCutoff(cutoff);
                        std::vector<int16_t> got(in.size() + 8, kGuard);
                        EXPECT_EQ(f->filterFrames(got.data(), in.data(), frames, channels), wantCount)
                            << v.name << " cut-off " << cutoff << " frames " << frames << " ch " << channels;
                        // Compares whole buffers, including the guard values after the last frame,
                        // so a variant that writes too far fails here even when its frames are
                        // right.
                        EXPECT_EQ(got, want) << v.name << " cut-off " << cutoff << " frames " << frames << " ch "
                                             << channels << " kind " << kind;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace pitch
