/*
 * Checks the stretcher's inner kernels, the cross-fade and the offset searches, in each variant
 * that stretcherVariants() supplies, against slow models in 64-bit arithmetic. A search first
 * weights the reference into a sloped copy, then correlates that copy with the data at successive
 * offsets and returns the offset of the greatest value. The models repeat those steps with the
 * same roundings and wraps, because a difference of one in a single correlation can change the
 * chosen offset. The last tests call the correlation functions directly, without a stretcher, to
 * compare whole lists of values and unusual lengths and shifts.
 */
#include "tests/pitch/StretcherTestAccess.h"

#include "pitch/StretchKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace pitch {
namespace {

// Only the extremes: 32767, -32767 and -32768.
std::vector<int16_t> fullScale(size_t samples, uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same samples on each run.
    std::mt19937 rng(seed);
    const int16_t values[] = {32767, -32767, -32768};
    std::vector<int16_t> v(samples);
    for (auto& s : v)
        s = values[rng() % 3];
    return v;
}

// Reference models, written from the definitions in 64-bit arithmetic.
int64_t floorShift(int64_t v, uint32_t bits)
{
    // Rounds toward minus infinity without shifting a negative number. With 9 bits, -1 gives -((1
    // + 511) >> 9) = -1 and -513 gives -(1024 >> 9) = -2, where a division would give 0 and -1.
    return v >= 0 ? v >> bits : -((-v + (int64_t{1} << bits) - 1) >> bits);
}

int32_t wrap32(int64_t v)
{
    // Keeps the low 32 bits, as 32-bit lanes do when they overflow: 2^31 becomes -2^31.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int32_t modelMono(const int16_t* s, const int16_t* d, uint32_t n, uint32_t bits)
{
    // The shift applies to single products, before the sum: two products of 300 at 9 bits add 0 +
    // 0, not 600 >> 9 = 1. Index 0 is skipped because the slope gives it the weight 0. The sum
    // wraps once at the end, which equals wrapping after each addition.
    int64_t sum = 0;
    for (uint32_t k = 1; k < n; ++k)
        sum += floorShift(int64_t{s[k]} * d[k], bits);
    return wrap32(sum);
}

int32_t frameSum(const int16_t* s, const int16_t* d, uint32_t f)
{
    // The two channel products are added and wrapped before the caller shifts them. Four samples
    // of -32768 give 2^30 + 2^30 = 2^31, which turns into -2^31, so the order of wrap and shift
    // matters.
    return wrap32(int64_t{s[2 * f]} * d[2 * f] + int64_t{s[2 * f + 1]} * d[2 * f + 1]);
}

int32_t modelStereo(const int16_t* s, const int16_t* d, uint32_t n, uint32_t bits)
{
    // One shift covers both channels of a frame, so left and right products are not rounded apart
    // from each other.
    int64_t sum = 0;
    for (uint32_t f = 1; f < n; ++f)
        sum += floorShift(frameSum(s, d, f), bits);
    return wrap32(sum);
}

// Two frames two apart under one shift: the grouping that an earlier packed
// stereo search used, which chose other offsets than the plain one. Kept to
// show that the data of the tests below tell the two apart.
int32_t modelPairShifted(const int16_t* s, const int16_t* d, uint32_t n, uint32_t bits)
{
    // Pairs frames 0 and 2, 1 and 3, 4 and 6, 5 and 7 of each group of eight, so n has to be a
    // multiple of 8. Frame 0 is included here, which adds nothing when the reference is a sloped
    // one.
    int64_t sum = 0;
    for (uint32_t f = 0; f < n; f += 8) {
        for (uint32_t p : {0u, 1u, 4u, 5u})
            sum += floorShift(wrap32(int64_t{frameSum(s, d, f + p)} + frameSum(s, d, f + p + 2)), bits);
    }
    return wrap32(sum);
}

// The sloped reference as defined: low 16 bits of (x * i(n-i)) >> shift.
std::vector<int16_t> modelSloped(const std::vector<int16_t>& ref, uint32_t n, int channels, int shift)
{
    std::vector<int16_t> s(ref.size());
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            const size_t at = i * static_cast<size_t>(channels) + static_cast<size_t>(c);
            // For n = 512 and a shift of 15 the weight in the middle is 256 * 256 / 32768 = 2. A
            // sample of 20000 becomes 40000 there, and its low 16 bits read as -25536. The product
            // is formed in 64 bits, so this cut is the one place where it wraps.
            s[at] = static_cast<int16_t>(
                static_cast<uint16_t>(floorShift(int64_t{ref[at]} * i * (n - i), static_cast<uint32_t>(shift))));
        }
    return s;
}

// Earliest strict maximum of a model over offsets 0 .. count - 1.
template <class Model>
uint32_t modelSearch(const std::vector<int16_t>& sloped, const int16_t* data, uint32_t n, uint32_t bits, uint32_t count,
    int channels, Model model)
{
    // An empty range returns 0, since best is never replaced. The comparison is strict, so a
    // correlation of exactly INT32_MIN cannot win and a tie keeps the smaller offset.
    uint32_t best = 0;
    int32_t bestC = INT32_MIN;
    for (uint32_t j = 0; j < count; ++j) {
        const int32_t c = model(sloped.data(), data + j * static_cast<size_t>(channels), n, bits);
        if (c > bestC) {
            best = j;
            bestC = c;
        }
    }
    return best;
}

// The coarse-to-fine search of a model over quickSearchSteps.
template <class Model>
uint32_t modelQuickSearch(const std::vector<int16_t>& sloped, const int16_t* data, uint32_t n, uint32_t bits,
    uint32_t count, int channels, Model model)
{
    // best and bestC live across the rows, so a finer row moves the result only if it finds a
    // strictly greater value. With nothing tried the result stays 0.
    uint32_t best = 0;
    int32_t bestC = INT32_MIN;
    uint32_t base = 0;
    for (const auto& row : quickSearchSteps) {
        for (int32_t step : row) {
            if (step == 0)
                break;
            // Steps may be negative; the unsigned sum wraps to the right position, as in 1178 +
            // (-100) = 1078. A step below zero would wrap to a huge number and end the row at the
            // range check.
            const uint32_t pos = base + static_cast<uint32_t>(step);
            // Leaves the whole row, not just this step, so the order of steps within a row decides
            // what is tried.
            if (pos >= count)
                break;
            const int32_t c = model(sloped.data(), data + pos * static_cast<size_t>(channels), n, bits);
            if (c > bestC) {
                best = pos;
                bestC = c;
            }
        }
        // The base moves after the row is done. Moving it inside the row would measure the
        // remaining steps from a different place.
        base = best;
    }
    return best;
}

enum class Kernel { Search, QuickSearch };

// Picks one of four kernels by search kind and channel count. The stretcher has to be configured
// beforehand, as the number of offsets and the reference length come from it; the result is an
// offset in frames.
uint32_t runSearch(TempoStretcher& t, Kernel kernel, int channels, const int16_t* ref, const int16_t* data)
{
    if (kernel == Kernel::Search)
        return channels == 2 ? Access::searchStereo(t, ref, data) : Access::searchMono(t, ref, data);
    return channels == 2 ? Access::quickSearchStereo(t, ref, data) : Access::quickSearchMono(t, ref, data);
}

TEST(SearchKernels, SlopedReferenceWeightsAndWraps)
{
    struct Case {
        uint32_t frame;
        int16_t sample;
        int16_t sloped;
    };
    // The expected value is (sample * i * (512 - i)) >> 15, cut to 16 bits. At frame 128 the
    // weight is 1.5, so 32767 gives 49150, which reads as -16386. At frame 256 it is 2, so 16383
    // still fits as 32766 while 16384 wraps to -32768.
    const Case cases[] = {
        {0, 1000, 0},
        {1, 1000, 15},
        {2, 1000, 31},
        {128, 1000, 1500},
        {256, 1000, 2000},
        {511, 1000, 15},
        {256, 20000, -25536},
        {256, 16383, 32766},
        {256, 16384, -32768},
        {256, -16384, -32768},
        {256, -16385, 32766},
        {128, 32767, -16386},
        {256, -32768, 0},
    };
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            for (Kernel kernel : {Kernel::Search, Kernel::QuickSearch}) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels, frame "
                                                    << c.frame << ", sample " << c.sample);
                    auto t = variant.make();
                    t->configure(44100, 82, 0, 12);  // no offsets to try: only the weighting runs
                    const size_t width = static_cast<size_t>(channels);
                    std::vector<int16_t> ref(512 * width, 0);
                    ref[c.frame * width] = c.sample;
                    if (channels == 2)
                        ref[c.frame * width + 1] = static_cast<int16_t>(-c.sample / 2);
                    // Passing null for the data relies on the empty search window configured
                    // above.
                    runSearch(*t, kernel, channels, ref.data(), nullptr);
                    EXPECT_EQ(Access::slopedTail(*t)[c.frame * width], c.sloped);
                    // Compares the complete sloped copy, so the zeros around the single sample are
                    // checked too.
                    EXPECT_EQ(std::vector<int16_t>(Access::slopedTail(*t), Access::slopedTail(*t) + 512 * width),
                        modelSloped(ref, 512, channels, 15));
                }
            }
        }
    }
    // A constant reference rises to twice its level in the middle.
    TempoStretcher t;
    t.configure(44100, 82, 0, 12);
    const std::vector<int16_t> constant(512, 1000);
    Access::searchMono(t, constant.data(), nullptr);
    const std::pair<uint32_t, int16_t> rising[] = {{0, 0}, {1, 15}, {2, 31}, {128, 1500}, {256, 2000}, {511, 15}};
    for (const auto& [frame, value] : rising)
        EXPECT_EQ(Access::slopedTail(t)[frame], value) << frame;
}

TEST(CrossFadeKernels, MixLinearly)
{
    struct Case {
        uint32_t frame;
        int16_t mixed;
    };
    // The mix is (1000 * (512 - i) - 1000 * i) >> 9, rounded down. Frames 255 and 257 give 2000 /
    // 512 and its negative, hence 3 and -4, not a symmetric pair.
    const Case cases[] = {{0, 1000}, {1, 996}, {255, 3}, {256, 0}, {257, -4}, {511, -997}};
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
            auto t = variant.make();
            t->setChannelCount(channels);
            const size_t width = static_cast<size_t>(channels);
            std::fill(Access::fadeTail(*t), Access::fadeTail(*t) + 512 * width, int16_t{1000});
            // The fade starts at frame 5 of the input and reads 512 frames, so 517 of these 600
            // are needed.
            const std::vector<int16_t> fresh(600 * width, -1000);
            Access::input(*t).append(fresh.data(), 600);
            std::vector<int16_t> dest(512 * width + 4, kGuard);
            if (channels == 2)
                Access::crossFadeStereo(*t, dest.data(), 5);
            else
                Access::crossFadeMono(*t, dest.data(), 5);
            for (const Case& c : cases)
                for (size_t ch = 0; ch < width; ++ch)
                    EXPECT_EQ(dest[c.frame * width + ch], c.mixed) << "frame " << c.frame;
            EXPECT_EQ(dest[512 * width], kGuard);
        }
    }
}

// Every variant equals the definition on random and full-scale input, at all
// cross-fade lengths and at unaligned offsets.
TEST(CrossFadeKernels, AllVariantsFollowTheDefinition)
{
    for (const auto& variant : stretcherVariants()) {
        for (uint32_t bits = 4; bits <= 9; ++bits) {
            for (int channels : {1, 2}) {
                for (int kind = 0; kind < 4; ++kind) {
                    SCOPED_TRACE(testing::Message() << variant.name << ", n " << (1 << bits) << ", " << channels
                                                    << " channels, kind " << kind);
                    auto t = variant.make();
                    // One millisecond of fade at 1000 * 2^bits Hz is exactly 2^bits frames, for
                    // instance 16 frames at 16000 Hz. The assertion below confirms that the
                    // intended length was chosen.
                    t->configure(1000u << bits, 82, 1, 1);
                    ASSERT_EQ(Access::fadeBits(*t), bits);
                    t->setChannelCount(channels);
                    const uint32_t n = 1u << bits;
                    const size_t width = static_cast<size_t>(channels);
                    std::vector<int16_t> tail, fresh;
                    // Kind 0 is noise, kind 1 random extremes, kinds 2 and 3 a constant 32767 and
                    // -32768. The seven spare input frames let the largest offset end exactly on
                    // the last frame.
                    if (kind == 0) {
                        tail = noise(n * width, bits);
                        fresh = noise((n + 7) * width, bits + 100);
                    } else if (kind == 1) {
                        tail = fullScale(n * width, bits);
                        fresh = fullScale((n + 7) * width, bits + 100);
                    } else {
                        tail.assign(n * width, kind == 2 ? int16_t{32767} : int16_t{-32768});
                        fresh.assign((n + 7) * width, kind == 2 ? int16_t{32767} : int16_t{-32768});
                    }
                    std::copy(tail.begin(), tail.end(), Access::fadeTail(*t));
                    Access::input(*t).append(fresh.data(), n + 7);
                    for (uint32_t offset : {0u, 1u, 3u, 7u}) {
                        // One guard sample lies before the output and four behind it; the nearest
                        // on either side is checked after the fade.
                        std::vector<int16_t> dest(n * width + 5, kGuard);
                        int16_t* out = dest.data() + 1;  // unaligned
                        if (channels == 2)
                            Access::crossFadeStereo(*t, out, offset);
                        else
                            Access::crossFadeMono(*t, out, offset);
                        for (uint32_t i = 0; i < n; ++i)
                            for (size_t c = 0; c < width; ++c) {
                                // The weights n - i and i add up to n, so the sum stays within
                                // 32768 * 512 = 2^24 and the result within 16 bits. The reference
                                // point for rounding is the right shift of the sum, not a shift of
                                // each product.
                                const int expected = (tail[i * width + c] * static_cast<int>(n - i) +
                                                         fresh[(offset + i) * width + c] * static_cast<int>(i)) >>
                                                     bits;
                                ASSERT_EQ(out[i * width + c], expected) << "offset " << offset << " frame " << i;
                            }
                        EXPECT_EQ(dest[0], kGuard);
                        EXPECT_EQ(dest[n * width + 1], kGuard);
                        if (kind >= 2) {
                            EXPECT_EQ(out[0], tail[0]);
                            EXPECT_EQ(out[(n - 1) * width], tail[0]) << "full scale stays full scale";
                        }
                    }
                }
            }
        }
    }
}

// Silence gives C = 0 everywhere: the first offset tried beats -2^31 and equal
// values do not replace it (offset 0 for the full search, 124 for the quick one).
TEST(SearchKernels, SilenceGivesTheFirstOffsetTried)
{
    const auto loud = noise(2 * 512, 3);
    const std::vector<int16_t> silentRef(2 * 512, 0);
    // A search over 1234 offsets with a 512-frame reference reads up to frame 1233 + 511, so 1234
    // + 511 frames are enough. The buffers are sized for two channels, and the mono runs use the
    // first half.
    const auto loudData = noise(2 * (1234 + 511), 4);
    const std::vector<int16_t> silentData(2 * (1234 + 511), 0);
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            for (Kernel kernel : {Kernel::Search, Kernel::QuickSearch}) {
                SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
                auto t = variant.make();
                const uint32_t first = kernel == Kernel::Search ? 0u : 124u;
                EXPECT_EQ(runSearch(*t, kernel, channels, loud.data(), silentData.data()), first);
                EXPECT_EQ(runSearch(*t, kernel, channels, silentRef.data(), loudData.data()), first);
            }
        }
    }
}

// Data with a period of 300 frames gives equal correlations 300 frames apart:
// the earliest maximum wins.
TEST(SearchKernels, FullSearchPicksTheEarliestOfEqualMaxima)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
            const size_t width = static_cast<size_t>(channels);
            const auto period = noise(300 * width, 21, 20000);
            std::vector<int16_t> data((1234 + 511) * width);
            // The period counts interleaved samples, 300 * width, so a repeat always lands on the
            // same channel.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = period[i % period.size()];
            // Cut from the data at frame 137, so the same match returns at 437, 737 and 1037, all
            // inside the window.
            const std::vector<int16_t> ref(
                data.begin() + 137 * static_cast<long>(width), data.begin() + (137 + 512) * static_cast<long>(width));
            const auto sloped = modelSloped(ref, 512, channels, 15);
            auto model = channels == 1 ? modelMono : modelStereo;
            const uint32_t expected = modelSearch(sloped, data.data(), 512, 9, 1234, channels, model);
            // Samples above 16383 wrap near the middle of the sloped copy, so an exact match need
            // not give the maximum. The model first confirms that it does here.
            ASSERT_EQ(expected, 137u);
            // Without a true tie the test would not say anything about which of two equal maxima
            // wins.
            ASSERT_EQ(model(sloped.data(), data.data() + 137 * width, 512, 9),
                model(sloped.data(), data.data() + 437 * width, 512, 9));
            auto t = variant.make();
            EXPECT_EQ(runSearch(*t, Kernel::Search, channels, ref.data(), data.data()), 137u);
        }
    }
}

// Quiet noise with scaled copies of the reference planted at chosen offsets.
std::vector<int16_t> plantedData(const std::vector<int16_t>& ref, const std::map<uint32_t, double>& peaks,
    size_t frames, int channels, uint32_t seed)
{
    auto data = noise(frames * static_cast<size_t>(channels), seed, 200);
    for (const auto& [offset, gain] : peaks)
        for (size_t i = 0; i < ref.size(); ++i) {
            // The index runs over interleaved samples from the planted frame. Copies are added to
            // what is there, because planted ranges may overlap, as at offsets 1178 and 1228. The
            // data must extend a full reference length past the last offset.
            int16_t& d = data[offset * static_cast<size_t>(channels) + i];
            d = static_cast<int16_t>(d + static_cast<int>(gain * ref[i]));
        }
    return data;
}

TEST(SearchKernels, FullSearchFindsThePlantedMatch)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
            const auto ref = noise(512 * static_cast<size_t>(channels), 31, 3000);
            // The copy at 300 comes first but has half the gain, so a search that stops at an
            // early good match would fail.
            const auto data = plantedData(ref, {{777, 2.0}, {300, 1.0}}, 1234 + 511, channels, 32);
            auto t = variant.make();
            EXPECT_EQ(runSearch(*t, Kernel::Search, channels, ref.data(), data.data()), 777u);
        }
    }
}

TEST(SearchKernels, QuickSearchRefinesInRows)
{
    struct Case {
        const char* what;
        std::map<uint32_t, double> peaks;
        uint32_t expected;
    };
    // The first peak sits on a position that row 0 tries and becomes the base; later peaks are
    // reached from it by finer steps. For example 1178 + 25 = 1203 in row 1, then 1203 + 3 = 1206
    // in row 3. Peaks at 1240 and 1278 are the strongest of their cases but lie beyond the last
    // offset, 1233, so they must not be chosen.
    const Case cases[] = {
        {"row 1 tries +50", {{1178, 1.0}, {1228, 2.0}}, 1228},
        {"row 1 tries -100", {{1178, 1.0}, {1078, 2.0}}, 1078},
        {"row 1 stops at 1253 before +100", {{1178, 1.0}, {1278, 3.0}}, 1178},
        {"row 0 stops at 1240", {{1178, 1.0}, {1240, 3.0}}, 1178},
        {"rows 1 and 3", {{1178, 1.0}, {1203, 1.5}, {1206, 2.0}}, 1206},
        {"rows 2 and 3", {{620, 1.0}, {640, 1.5}, {638, 2.0}}, 638},
        {"row 0 first entry", {{124, 1.0}}, 124},
        {"a finer row keeps a better base", {{620, 2.0}, {640, 1.0}}, 620},
    };
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels: " << c.what);
                const auto ref = noise(512 * static_cast<size_t>(channels), 41, 3000);
                // 1900 frames leave room for the copy planted at 1278, which ends at frame 1790,
                // although the search window ends well before it.
                const auto data = plantedData(ref, c.peaks, 1900, channels, 42);
                auto t = variant.make();
                EXPECT_EQ(runSearch(*t, Kernel::QuickSearch, channels, ref.data(), data.data()), c.expected);
            }
        }
    }
}

TEST(SearchKernels, QuickSearchWithASmallWindowTriesNothing)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
            auto t = variant.make();
            // 62000 * 2 / 1000 = 124 offsets, 0 to 123. The first position of the quick search is
            // 124, one past the end, so its coarse row ends at once.
            t->configure(62000, 82, 2, 12);
            ASSERT_EQ(Access::searchFrames(*t), 124u);
            ASSERT_EQ(Access::fadeFrames(*t), 512);
            const auto ref = noise(512 * static_cast<size_t>(channels), 51, 3000);
            const auto data = plantedData(ref, {{20, 3.0}, {25, 2.0}}, 124 + 511, channels, 52);
            EXPECT_EQ(runSearch(*t, Kernel::Search, channels, ref.data(), data.data()), 20u);
            // The full search finds the strong copy at 20, while the quick one keeps its initial 0
            // despite the same data.
            EXPECT_EQ(runSearch(*t, Kernel::QuickSearch, channels, ref.data(), data.data()), 0u);
        }
    }
}

TEST(SearchKernels, EmptyWindowGivesOffsetZero)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            for (Kernel kernel : {Kernel::Search, Kernel::QuickSearch}) {
                auto t = variant.make();
                t->configure(44100, 82, 0, 12);
                ASSERT_EQ(Access::searchFrames(*t), 0u);
                const auto ref = noise(512 * static_cast<size_t>(channels), 61);
                const auto data = noise(511 * static_cast<size_t>(channels), 62);  // exactly what may be read
                // The data is 0 + 511 frames long, one short of a single full correlation, so
                // trying even offset 0 would read past its end.
                EXPECT_EQ(runSearch(*t, kernel, channels, ref.data(), data.data()), 0u) << variant.name;
            }
        }
    }
}

// Every variant's searches agree with the models on loud input, where the
// sloped reference wraps and stereo frame sums can wrap.
TEST(SearchKernels, VariantsAgreeWithTheModelsOnLoudInput)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels, kind " << kind);
                const size_t width = static_cast<size_t>(channels);
                const auto ref = kind == 0 ? noise(512 * width, 71) : fullScale(512 * width, 71);
                const auto data = kind == 0 ? noise((1234 + 511) * width, 72) : fullScale((1234 + 511) * width, 72);
                const auto sloped = modelSloped(ref, 512, channels, 15);
                auto model = channels == 1 ? modelMono : modelStereo;
                auto t = variant.make();
                // No offset is planted here; whatever the wrapped correlations favour is right as
                // long as the variant and the model agree on it. The arguments 512, 9 and 1234
                // must match the default setup of the stretcher.
                EXPECT_EQ(runSearch(*t, Kernel::Search, channels, ref.data(), data.data()),
                    modelSearch(sloped, data.data(), 512, 9, 1234, channels, model));
            }
        }
    }
}

TEST(PackedStereoCorrelation, ShiftsEveryFrameLikeThePlainForm)
{
    // Frames 1 and 3 each shift to 0; under one shift together they would give
    // 300 + 300 = 600 >> 9 = 1.
    std::vector<int16_t> s(16 * 2, 0), d(16 * 2, 0);
    s[2 * 1] = 300;
    s[2 * 3] = 300;
    d[2 * 1] = 1;
    d[2 * 3] = 1;
    EXPECT_EQ(modelPairShifted(s.data(), d.data(), 16, 9), 1);
    EXPECT_EQ(correlationStereoPacked(s.data(), d.data(), 16, 9), 0);
    EXPECT_EQ(correlationStereo(s.data(), d.data(), 16, 9), 0);
    // Frame 0 is left out, whatever the reference holds there.
    s[0] = 1000;
    d[0] = 1000;
    // Frame 0 alone would add 1000 * 1000 >> 4 = 62500, so the two forms differ if one of them
    // counts it.
    EXPECT_EQ(correlationStereoPacked(s.data(), d.data(), 16, 4), correlationStereo(s.data(), d.data(), 16, 4));
    // Two full-scale products wrap to -2^31 per frame.
    std::vector<int16_t> loud(16 * 2, -32768);
    EXPECT_EQ(correlationStereo(loud.data(), loud.data(), 16, 4), modelStereo(loud.data(), loud.data(), 16, 4));
    // A frame gives -2^31 >> 4 = -2^27, and 15 frames count because frame 0 is skipped. The total
    // of -15 * 2^27 still fits in 32 bits.
    EXPECT_EQ(correlationStereo(loud.data(), loud.data(), 16, 4), wrap32(15 * -(int64_t{1} << 27)));
    EXPECT_EQ(correlationStereoPacked(loud.data(), loud.data(), 16, 4), wrap32(15 * -(int64_t{1} << 27)));

    for (uint32_t bits = 4; bits <= 9; ++bits) {
        const uint32_t n = 1u << bits;
        for (int kind = 0; kind < 4; ++kind) {
            // Kind 0 pairs noise with noise, kind 1 extremes with extremes, kind 2 noise with
            // extremes, and kind 3 uses a low level for both, where the rounding of single frames
            // weighs most.
            std::vector<int16_t> sb =
                kind == 1 ? fullScale(2 * n + 1, bits) : noise(2 * n + 1, bits, kind == 3 ? 40 : 32767);
            std::vector<int16_t> db =
                kind == 0 ? noise(2 * n + 3, bits + 9)
                          : (kind == 3 ? noise(2 * n + 3, bits + 9, 40) : fullScale(2 * n + 3, bits + 9));
            for (size_t shift : {size_t{0}, size_t{1}}) {
                const int16_t* sp = sb.data() + shift;
                // The data starts at sample 3 or 1 and the reference at 0 or 1, so the two
                // pointers are shifted differently in the first round. In both rounds the
                // reference's last sample stays inside its buffer, and at shift 0 the data ends
                // exactly at the end of its own.
                const int16_t* dp = db.data() + 3 - 2 * shift;
                EXPECT_EQ(correlationStereoPacked(sp, dp, n, bits), modelStereo(sp, dp, n, bits))
                    << "n " << n << " kind " << kind;
                EXPECT_EQ(correlationStereo(sp, dp, n, bits), modelStereo(sp, dp, n, bits));
            }
        }
    }
}

// Quiet two-channel tones: near-equal correlations at many offsets, where one
// rounding step more or less per pair of frames moves the maximum. Every
// variant's stereo searches choose exactly the plain kernels' offsets.
TEST(SearchKernels, StereoSearchesChooseThePlainOffsetOnQuietTones)
{
    std::mt19937 rng(2024);
    // The standard leaves the algorithm of normal_distribution open, so the tones, and with them
    // the count in telling, can differ between standard libraries.
    std::normal_distribution<double> hiss(0.0, 3.0);
    int telling = 0;  // cases where shifting pairs of frames would choose otherwise
    for (int trial = 0; trial < 32; ++trial) {
        const double level = trial % 2 == 0 ? 30.0 : 300.0;
        const double left = 50.0 + static_cast<double>(rng() % 2000);
        const double right = 50.0 + static_cast<double>(rng() % 2000);
        std::vector<int16_t> data(2 * (1234 + 511));
        for (size_t i = 0; i < data.size() / 2; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            data[2 * i] = static_cast<int16_t>(level * std::sin(2.0 * M_PI * left * t) + hiss(rng));
            data[2 * i + 1] = static_cast<int16_t>(level * std::sin(2.0 * M_PI * right * t));
        }
        const size_t at = rng() % 1234;
        // The reference is an exact piece of the data, yet the expected offset comes from the
        // model: the slope and the rounding can favour a neighbour over at.
        const std::vector<int16_t> ref(
            data.begin() + static_cast<long>(2 * at), data.begin() + static_cast<long>(2 * (at + 512)));
        const auto sloped = modelSloped(ref, 512, 2, 15);
        const uint32_t expected = modelSearch(sloped, data.data(), 512, 9, 1234, 2, modelStereo);
        const uint32_t expectedQuick = modelQuickSearch(sloped, data.data(), 512, 9, 1234, 2, modelStereo);
        // A trial adds up to two, one for the full search and one for the quick one, so 32 trials
        // give at most 64.
        telling += modelSearch(sloped, data.data(), 512, 9, 1234, 2, modelPairShifted) != expected ? 1 : 0;
        telling += modelQuickSearch(sloped, data.data(), 512, 9, 1234, 2, modelPairShifted) != expectedQuick ? 1 : 0;

        for (const auto& variant : stretcherVariants()) {
            SCOPED_TRACE(testing::Message() << variant.name << ", trial " << trial);
            auto t = variant.make();
            EXPECT_EQ(runSearch(*t, Kernel::Search, 2, ref.data(), data.data()), expected);
            EXPECT_EQ(runSearch(*t, Kernel::QuickSearch, 2, ref.data(), data.data()), expectedQuick);
        }
    }
    // Guards the test itself: if shifting in pairs chose the same offsets nearly everywhere, the
    // checks above would pass for a kernel that rounds that way.
    EXPECT_GE(telling, 3) << "the tones no longer tell the roundings apart: " << telling;
}

// Lists the variants that may run on this processor. The callers depend on this filter, because
// calling a kernel with instructions the processor lacks would stop the program.
std::vector<SearchVariant> monoVariants()
{
    std::vector<SearchVariant> v;
    for (SearchVariant s :
        {SearchVariant::Plain, SearchVariant::Sse2, SearchVariant::Avx2, SearchVariant::AvxVnni, SearchVariant::Avx512})
        if (searchVariantSupported(s))
            v.push_back(s);
    return v;
}

// Writes count correlations to out, one per offset. Outside x86-64 the vector cases are not
// compiled and each variant ends in the plain kernel.
void correlationsFor(
    SearchVariant variant, const int16_t* s, const int16_t* d, uint32_t n, uint32_t bits, uint32_t count, int32_t* out)
{
    switch (variant) {
#if defined(__x86_64__)
    case SearchVariant::Sse2:
        correlationsMonoSse2(s, d, n, bits, count, out);
        return;
    case SearchVariant::Avx2:
        correlationsMonoAvx2(s, d, n, bits, count, out);
        return;
    case SearchVariant::AvxVnni:
        correlationsMonoAvxVnni(s, d, n, bits, count, out);
        return;
    case SearchVariant::Avx512:
        correlationsMonoAvx512(s, d, n, bits, count, out);
        return;
#endif
    default:
        correlationsMonoPlain(s, d, n, bits, count, out);
    }
}

// The fast one-channel searches are exact: every correlation equals the
// plain one, for any length, shift, alignment and level.
TEST(MonoSearchVariants, CorrelationsAndChoicesEqualThePlainKernel)
{
    struct Case {
        uint32_t n;
        uint32_t bits;
        uint32_t count;
    };
    // Length and shift are independent here, unlike in the stretcher, where n is 1 << bits.
    // Lengths such as 17, 511 and 1100 are not whole numbers of vectors, and counts such as 1, 7
    // and 129 leave offsets over after full groups. At 0 bits the products enter the sum
    // unshifted.
    const Case cases[] = {
        {512, 9, 1234}, {256, 8, 617}, {128, 7, 308}, {64, 6, 100}, {32, 5, 33}, {16, 4, 7},
        {512, 9, 2688},  // more than one pass over the prepared data
        {512, 9, 1}, {17, 4, 50}, {100, 7, 129}, {511, 9, 300}, {1000, 9, 64}, {1100, 9, 20}, {40, 1, 90}, {40, 15, 90},
        {24, 0, 9}, {512, 12, 700}, {300, 15, 400},  // 16-bit sums folded several times per offset
    };
    for (const Case& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            for (size_t shift : {size_t{0}, size_t{1}, size_t{3}}) {
                SCOPED_TRACE(testing::Message() << "n " << c.n << " bits " << c.bits << " count " << c.count << " kind "
                                                << kind << " shift " << shift);
                const uint32_t seed =
                    c.n * 7 + c.count + static_cast<uint32_t>(kind) * 3 + static_cast<uint32_t>(shift);
                // The data ends exactly where the search may stop reading.
                const size_t frames = c.count + c.n - 1;
                // Kind 0 is noise on both sides, kind 1 noise against extremes, kind 2 extremes on
                // both sides. The extra shift samples in front are skipped below, so the usable
                // lengths stay n and frames.
                auto sb = kind == 2 ? fullScale(c.n + shift, seed) : noise(c.n + shift, seed);
                auto db = kind == 0 ? noise(frames + shift, seed + 1) : fullScale(frames + shift, seed + 1);
                // Makes sure that the reference holds -32768 at least once. Against a data sample
                // of -32768 the product is 2^30, and at 15 bits that leaves 32768, one more than a
                // signed 16-bit value can hold.
                if (kind == 2)
                    sb[shift + c.n / 2] = -32768;
                // Skipping one or three samples moves both pointers by 2 or 6 bytes, so the
                // kernels cannot count on vector alignment.
                const int16_t* s = sb.data() + shift;
                const int16_t* d = db.data() + shift;

                // The extra last element is a guard. The vectors are later compared whole, so a
                // variant that writes past count fails as well.
                std::vector<int32_t> plain(c.count + 1, 0x5A5A5A5A);
                correlationsMonoPlain(s, d, c.n, c.bits, c.count, plain.data());
                // The model is compared at offsets 0, 37, 74 and so on, up to 1221 of 1234. The
                // variants are compared with the plain list at each offset, so the plain kernel
                // links them to the definition.
                for (uint32_t j = 0; j < c.count; j += 37)
                    ASSERT_EQ(plain[j], modelMono(s, d + j, c.n, c.bits));
                const uint32_t plainBest = fullSearchMonoPlain(s, d, c.n, c.bits, c.count);
                for (SearchVariant v : monoVariants()) {
                    std::vector<int32_t> fast(c.count + 1, 0x5A5A5A5A);
                    correlationsFor(v, s, d, c.n, c.bits, c.count, fast.data());
                    EXPECT_EQ(fast, plain) << static_cast<int>(v);
                    // Checks the choice apart from the values: a search can compute its
                    // correlations correctly and still settle a tie differently.
                    EXPECT_EQ(monoSearchFunction(v)(s, d, c.n, c.bits, c.count), plainBest) << static_cast<int>(v);
                }
            }
        }
    }
}

}  // namespace
}  // namespace pitch
