#include "chorus/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/chorus/AllocationCounter.h"
#include "tests/chorus/TestSignals.h"
#include "chorus/dosfft.h"

namespace {

using chorus::BandLevels;
using chorus::kBlock;
using chorus::samples;
using chorus::VoiceSetting;
using Voices = std::array<VoiceSetting, 4>;
using Block = std::array<std::uint8_t, kBlock>;

Block currentBlock()
{
    Block b{};
    std::copy(std::begin(samples), std::end(samples), b.begin());
    return b;
}

void loadBlock(const Block& b)
{
    std::copy(b.begin(), b.end(), std::begin(samples));
}

class VoicesTest : public ::testing::Test {
protected:
    void SetUp() override { dosfft::initfft(kBlock); }

    // One voice with factor x built alone from block `in`: what makevoice adds.
    static std::array<std::int32_t, kBlock> voiceAlone(const Block& in, double x)
    {
        loadBlock(in);
        dosfft::fft();
        for (int i = 0; i < kBlock; ++i) {
            chorus::specre[i] = dosfft::re[static_cast<std::size_t>(i)];
            chorus::specim[i] = dosfft::im[static_cast<std::size_t>(i)];
        }
        std::fill(std::begin(chorus::voicesum), std::end(chorus::voicesum), 0);
        chorus::makevoice(x);
        std::array<std::int32_t, kBlock> v{};
        std::copy(std::begin(chorus::voicesum), std::end(chorus::voicesum), v.begin());
        return v;
    }

    static Block voiceLikeBlock(std::uint32_t seed = 12345U)
    {
        Block b{};
        chorus::test::fillVoiceLike(b.data(), kBlock, seed);
        return b;
    }
};

// An impulse of height v at sample 0 has re[k] = v in every bin, so each band's sum is
// exactly (bins x v) and its level (bins x v) / divisor, rounded half to even.
TEST_F(VoicesTest, BandLevelsWithoutVoicesLeaveTheBlock)
{
    struct Case {
        std::uint8_t height;
        BandLevels levels;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0}}, {10, {0, 1, 5, 7, 8, 9}},  // 0.5 -> 0
        {30, {2, 4, 16, 20, 24, 26}},                       // 1.5 -> 2
        {50, {2, 7, 26, 33, 40, 43}},                       // 2.5 -> 2
        {255, {13, 34, 135, 170, 204, 221}},                // loud: over 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.height));
        Block in{};
        in[0] = c.height;
        loadBlock(in);
        EXPECT_EQ(chorus::transform(Voices{}), c.levels);
        EXPECT_EQ(currentBlock(), in);
    }

    // Disabled voices are ignored whatever their sliders say.
    const Block voice = voiceLikeBlock();
    loadBlock(voice);
    chorus::transform(Voices{{{false, 50}, {false, 75}, {false, 125}, {false, 150}}});
    EXPECT_EQ(currentBlock(), voice);
}

// Only the real part counts: a cosine at bin 256 fills band 5, a sine there shows nothing.
TEST_F(VoicesTest, BandLevelsReadOnlyTheRealPart)
{
    const int cosine[4] = {64, 0, -64, 0};
    const int sine[4] = {0, 64, 0, -64};
    struct Case {
        const int* wave;
        BandLevels levels;
    };
    const Case cases[] = {
        {cosine, {0, 0, 0, 0, 218, 0}},  // 64 x 512 / 150 = 218.45
        {sine, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Block in{};
        for (int i = 0; i < kBlock; ++i) {
            in[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(128 + c.wave[i % 4]);
        }
        loadBlock(in);
        EXPECT_EQ(chorus::transform(Voices{}), c.levels);
    }
}

TEST_F(VoicesTest, UnshiftedVoicesGiveTheBlockBack)
{
    const Voices cases[] = {
        {{{true, 100}, {false, 50}, {false, 150}, {false, 75}}},
        {{{false, 50}, {true, 100}, {false, 150}, {true, 100}}},
        {{{true, 100}, {true, 100}, {true, 100}, {true, 100}}},
    };
    for (const auto& voices : cases) {
        for (std::uint32_t seed : {1U, 2U}) {
            const Block in = voiceLikeBlock(seed);
            loadBlock(in);
            chorus::transform(voices);
            EXPECT_EQ(currentBlock(), in);
        }
    }
}

// The average of the enabled voices truncates, and the ends fade between the input
// (weights 49/50 .. 0/50 at the start, 1/50 .. 50/50 at the end) and that average.
TEST_F(VoicesTest, AverageTruncatesAndEndsFadeToTheInput)
{
    struct Case {
        Voices voices;
        int unshifted;  // voices at 100
        double shiftedFactor;
        int shifted;  // voices at shiftedFactor
    };
    const Case cases[] = {
        {{{{true, 100}, {false, 100}, {false, 100}, {true, 150}}}, 1, 1.5, 1},
        {{{{true, 100}, {true, 50}, {true, 100}, {false, 100}}}, 2, 0.5, 1},
    };
    const Block in = voiceLikeBlock(77U);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shiftedFactor);
        const auto shifted = voiceAlone(in, c.shiftedFactor);
        const int count = c.unshifted + c.shifted;
        loadBlock(in);
        chorus::transform(c.voices);
        const Block out = currentBlock();

        int truncatedSamples = 0;
        for (int i = 0; i < kBlock; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const int sum = c.unshifted * in[k] + c.shifted * shifted[k];
            const int average = sum / count;
            truncatedSamples += (sum % count) * 2 >= count ? 1 : 0;
            int expected = average;
            if (i < 50) {
                expected = (average * (i + 1) + in[k] * (49 - i)) / 50;
            } else if (i >= 974) {
                const int m = i - 974;
                expected = (average * (49 - m) + in[k] * (m + 1)) / 50;
            }
            ASSERT_EQ(out[k], expected) << "i = " << i;
        }
        EXPECT_EQ(out[1023], in[1023]);
        // Round-to-nearest would differ from truncation on these; make sure there are some.
        EXPECT_GT(truncatedSamples, 0);
    }
}

// Output bin i takes input bin round(i x) with ties to even, or keeps its own when that
// is past bin 511 or (for i > 0) not above 0; the upper half mirrors as the conjugate.
TEST_F(VoicesTest, BinMapOfHalfAndOneAndAHalf)
{
    for (int k = 0; k < kBlock; ++k) {
        chorus::specre[k] = 1000.0 + k;
        chorus::specim[k] = -2000.0 - k;
    }
    struct Case {
        double x;
        int bin;
        int source;
    };
    const Case cases[] = {
        {0.5, 0, 0}, {0.5, 1, 1}, {0.5, 3, 2}, {0.5, 5, 2}, {0.5, 7, 4}, {0.5, 511, 256}, {1.5, 1, 2}, {1.5, 3, 4},
        {1.5, 5, 8}, {1.5, 340, 510}, {1.5, 341, 341}, {1.5, 511, 511}, {1.25, 409, 511},
        {1.25, 410, 410},  // 511.25 -> 511 is the last source; 512.5 -> 512
    };
    for (const auto& c : cases) {
        std::fill(std::begin(chorus::voicesum), std::end(chorus::voicesum), 0);
        chorus::makevoice(c.x);
        EXPECT_EQ(dosfft::invre[static_cast<std::size_t>(c.bin)], 1000.0 + c.source)
            << "x = " << c.x << ", bin " << c.bin;
    }

    // The whole map, with the rounding done in integers: i x = i p / 2 for p = 1 and 3.
    for (const int p : {1, 3}) {
        const double x = p / 2.0;
        SCOPED_TRACE(x);
        chorus::makevoice(x);
        for (int i = 0; i < 512; ++i) {
            const int twice = i * p;
            int r = twice / 2;
            if (twice % 2 == 1 && r % 2 == 1) {
                ++r;  // exactly half: to the even neighbour
            }
            const int source = (r > 511 || (i != 0 && r <= 0)) ? i : r;
            const auto k = static_cast<std::size_t>(i);
            ASSERT_EQ(dosfft::invre[k], 1000.0 + source) << "bin " << i;
            ASSERT_EQ(dosfft::invim[k], -2000.0 - source) << "bin " << i;
        }
        for (int j = 513; j < 1024; ++j) {
            const auto k = static_cast<std::size_t>(j);
            const auto mirror = static_cast<std::size_t>(1024 - j);
            ASSERT_EQ(dosfft::invre[k], dosfft::invre[mirror]) << "bin " << j;
            ASSERT_EQ(dosfft::invim[k], -dosfft::invim[mirror]) << "bin " << j;
        }
        EXPECT_EQ(dosfft::invre[512], 0.0);
        EXPECT_EQ(dosfft::invim[512], 0.0);
    }
}

// A spectrum with only bin 0 (which every voice keeps) inverts to a constant level,
// exactly; the voice clips it to 0 .. 255 and rounds half to even before adding it.
TEST_F(VoicesTest, VoiceIsClippedAndRoundedBeforeItIsAdded)
{
    struct Case {
        double level;
        std::int32_t added;
    };
    const Case cases[] = {
        {300.0, 255},
        {255.4, 255},
        {254.5, 254},
        {1.5, 2},
        {0.5, 0},
        {-50.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::fill(std::begin(chorus::specre), std::end(chorus::specre), 0.0);
        std::fill(std::begin(chorus::specim), std::end(chorus::specim), 0.0);
        chorus::specre[0] = c.level * kBlock;
        std::fill(std::begin(chorus::voicesum), std::end(chorus::voicesum), 10);
        chorus::makevoice(1.5);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_EQ(chorus::voicesum[i], 10 + c.added) << "i = " << i;
        }
    }
}

// Loud shifted voices swing past the 8-bit range; the output still is a valid average.
TEST_F(VoicesTest, LoudBlockClipsVoicesAndFillsTheBars)
{
    Block in{};
    for (int i = 0; i < kBlock; ++i) {
        in[static_cast<std::size_t>(i)] = (i / 23) % 2 == 0 ? 255 : 0;  // square wave near 480 Hz
    }
    const auto shifted = voiceAlone(in, 0.5);
    EXPECT_TRUE(std::any_of(shifted.begin(), shifted.end(), [](std::int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(shifted.begin(), shifted.end(), [](std::int32_t v) { return v == 255; }));
    EXPECT_TRUE(std::all_of(dosfft::re.begin(), dosfft::re.end(), [](double v) { return v >= 0.0 && v <= 255.0; }));

    loadBlock(in);
    const BandLevels levels = chorus::transform(Voices{{{true, 50}, {true, 150}, {true, 75}, {true, 125}}});
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 100);
}

TEST_F(VoicesTest, OneShiftedVoiceMovesAToneByTheInverseFactor)
{
    struct Case {
        int position;
        double expectedHz;
    };
    const Case cases[] = {{50, 2000.0}, {150, 666.7}, {75, 1333.3}, {125, 800.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        chorus::test::fillTone(samples, kBlock, 1000.0, 60.0);
        ASSERT_NEAR(chorus::test::peakHz(samples, kBlock), 1000.0, 22.0);
        chorus::transform(Voices{{{false, 100}, {false, 100}, {true, c.position}, {false, 100}}});
        // One bin is 21.5 Hz; the source bin is rounded, so allow two bins.
        EXPECT_NEAR(chorus::test::peakHz(samples, kBlock), c.expectedHz, 45.0);
    }
}

// Before the FFT is set up for a block (or after another size) the work areas do not
// fit the transform; the block passes through instead of being read out of bounds.
TEST_F(VoicesTest, BlockPassesThroughUnlessTheFftHasTheBlockSize)
{
    const Voices voices{{{true, 50}, {true, 100}, {true, 125}, {false, 150}}};
    const Block in = voiceLikeBlock();
    for (const std::int32_t n : {0, 512, 1000, 4096}) {
        SCOPED_TRACE(n);
        dosfft::initfft(n);
        loadBlock(in);
        EXPECT_EQ(chorus::transform(voices), BandLevels{});
        EXPECT_EQ(currentBlock(), in);
        std::fill(std::begin(chorus::voicesum), std::end(chorus::voicesum), 3);
        chorus::makevoice(0.5);
        EXPECT_TRUE(std::all_of(
            std::begin(chorus::voicesum), std::end(chorus::voicesum), [](std::int32_t v) { return v == 3; }));
    }
}

TEST_F(VoicesTest, BlocksAfterTheFirstDoNotAllocate)
{
    const Voices voices{{{true, 50}, {true, 75}, {true, 125}, {true, 150}}};
    const Block in = voiceLikeBlock();
    loadBlock(in);
    chorus::transform(voices);
    const std::size_t before = chorus::test::allocationCount();
    for (int block = 0; block < 3; ++block) {
        loadBlock(in);
        chorus::transform(voices);
    }
    EXPECT_EQ(chorus::test::allocationCount(), before);
}

}  // namespace
