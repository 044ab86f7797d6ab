/*
 * Checks how 16-bit PCM is resampled by linear interpolation combined with a 32-tap low-pass
 * filter. The rate is the input step per output frame in units of 1/10000, so 5000 doubles the
 * frame count and 20000 halves it. State carried between calls is the heart of the checks: the
 * read position, the previous input frame and the frames still held for the filter. The tests read
 * that state through the access helpers, and compare output with fixed counts, a reference
 * interpolation, a second converter or the input itself. Channel count and rate are set before
 * samples are fed, because a channel change restarts interpolation.
 */
#include "tests/pitch/EngineTestAccess.h"
#include "pitch/RateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace pitch {
namespace {

// Fills output buffers before a call, so an element that still holds it afterwards counts as not
// written.
constexpr int16_t kGuard = 0x5a5a;

// The start argument is a sample offset, so successive calls with 0, 512, 1024 and so on give
// pieces of one continuous wave. The cast truncates toward zero, and the amplitude has to stay
// within the 16-bit range for it to be defined.
std::vector<int16_t> sine(uint32_t samples, double period, double amplitude, uint32_t start = 0)
{
    std::vector<int16_t> v(samples);
    for (uint32_t i = 0; i < samples; ++i) {
        v[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * (start + i) / period));
    }
    return v;
}

// Covers the full 16-bit range, both extremes included. The same seed gives the same samples
// within one build, but the standard leaves the distribution's mapping to the library, so tests
// derive expected values from the vector and never from literal noise samples.
std::vector<int16_t> noise(uint32_t samples, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(samples);
    for (auto& s : v) {
        s = static_cast<int16_t>(d(rng));
    }
    return v;
}

TEST(RateConverter, FreshState)
{
    for (bool fast : {false, true}) {
        RateConverter rc(fast);
        EXPECT_EQ(ConverterAccess::rate(rc), 10000u);
        EXPECT_EQ(ConverterAccess::channels(rc), 2);
        EXPECT_EQ(ConverterAccess::position(rc), 0);
        EXPECT_TRUE(rc.isEmpty());
        EXPECT_EQ(ConverterAccess::outputLimit(rc), 0u);
        EXPECT_EQ(FilterAccess::tapCount(ConverterAccess::filter(rc)), 32u);
        // This comparison is exact, so the expected value is written as the product and not as
        // 0.5: the product is rounded in floating point and need not equal 0.5 to the last bit.
        EXPECT_EQ(FilterAccess::cutoff(ConverterAccess::filter(rc)), 10000 * 0.00005);
    }
}

TEST(RateConverter, CutoffIsHalfTheLowerRate)
{
    struct Case {
        uint32_t rate;
        double cutoff;
    };
    // Up to 10000 the cutoff is rate x 0.00005, above it 5000 / rate, so 5000 and 20000 both give
    // 0.25: the first by 5000 x 0.00005, the second by 5000 / 20000. The pair 9438 and 10594 lies
    // just either side of the switch.
    const Case cases[] = {{10000, 10000 * 0.00005}, {5000, 0.25}, {20000, 0.25}, {9438, 9438 * 0.00005},
        {10594, 5000.0 / 10594}, {1, 0.00005}};
    RateConverter rc(false);
    for (const Case& c : cases) {
        rc.setRate(c.rate);
        EXPECT_EQ(ConverterAccess::rate(rc), c.rate);
        EXPECT_DOUBLE_EQ(FilterAccess::cutoff(ConverterAccess::filter(rc)), c.cutoff) << "rate " << c.rate;
    }
    EXPECT_NEAR(FilterAccess::cutoff(ConverterAccess::filter(RateConverter(false))), 0.5, 1e-12);
    rc.setRate(9438);
    EXPECT_NEAR(FilterAccess::cutoff(ConverterAccess::filter(rc)), 0.4719, 1e-12);
}

TEST(RateConverter, CountsAndPositionsOverFourCalls)
{
    struct Case {
        uint32_t rate;
        uint32_t written[4];
        int32_t position[4];
    };
    // Up-sampling interpolates first, then filters. At 5000 the first call makes 5120000 / 5000 +
    // 1 = 1025 points, and 32 stay held, leaving 993. Down-sampling filters first: at 20000, 512
    // frames give 480 filtered ones, then 4800000 / 20000 + 1 = 241 points. The position is what
    // the next point lies beyond the last frame consumed: 241 x 20000 - 4800000 = 20000. Later
    // calls start with the filter already primed, hence the higher counts.
    const Case cases[] = {
        {5000, {993, 1024, 1024, 1024}, {5000, 5000, 5000, 5000}},
        {20000, {241, 256, 256, 256}, {20000, 20000, 20000, 20000}},
        {10594, {454, 483, 483, 483}, {9676, 6578, 3480, 382}},
        {9438, {511, 542, 543, 542}, {4834, 230, 5064, 460}},
        {14983, {321, 342, 341, 342}, {9543, 13729, 2932, 7118}},
    };
    for (bool fast : {false, true}) {
        for (const Case& c : cases) {
            // No work buffer size is told here, so the output limit still reads 0, and full counts
            // are expected all the same.
            RateConverter rc(fast);
            rc.setChannels(1);
            rc.setRate(c.rate);
            std::vector<int16_t> out(1100, 0);
            for (int call = 0; call < 4; ++call) {
                // The offset 512 x call keeps the wave continuous, as a stream cut into calls
                // would be.
                const auto in = sine(512, 97.0, 12000.0, 512u * call);
                EXPECT_EQ(rc.process(out.data(), in.data(), 512), c.written[call])
                    << "rate " << c.rate << " call " << call + 1;
                EXPECT_EQ(ConverterAccess::position(rc), c.position[call]) << "rate " << c.rate << " call " << call + 1;
                EXPECT_EQ(ConverterAccess::heldFrames(rc), 32u);
                if (c.rate < 10000) {
                    // Up-sampling interpolates the input itself (down-sampling the filtered frames).
                    EXPECT_EQ(ConverterAccess::previousLeft(rc), in[511]);
                }
            }
        }
    }
}

// Output k of the whole stream is the input at k x rate / 10000 frames after a
// starting frame of zeros, mixed linearly with truncating division.
std::vector<int16_t> referenceInterpolation(const std::vector<int16_t>& x, uint32_t rate)
{
    // Example at rate 5000: t = 5000 gives frame 0 and fraction 5000, so the point is half of
    // x[0]; t = 10000 gives x[0] itself. The loop includes t = 10000 x size, the point exactly on
    // the last frame.
    std::vector<int16_t> out;
    for (uint64_t t = 0; t <= 10000ull * x.size(); t += rate) {
        const uint64_t frame = t / 10000;  // 0 is the zero frame, i is x[i - 1]
        const int32_t frac = static_cast<int32_t>(t % 10000);
        const int32_t a = frame == 0 ? 0 : x[frame - 1];
        // With a zero fraction the right neighbour has no weight and must not be read: at the
        // final point frame equals x.size(), and x[frame] would lie past the end.
        const int32_t b = frac == 0 ? 0 : x[frame];
        out.push_back(static_cast<int16_t>((a * (10000 - frac) + b * frac) / 10000));
    }
    return out;
}

TEST(RateConverter, InterpolationFollowsTheStreamInAnyChunking)
{
    const auto x = noise(3000, 7);
    std::mt19937 rng(99);
    // The rates run from about a hundred points per input frame (97) to more than twelve input
    // frames per point (123457), where many one-frame chunks yield no point at all.
    for (uint32_t rate : {97u, 3333u, 5000u, 9438u, 10000u, 10594u, 14983u, 20000u, 123457u}) {
        const auto expected = referenceInterpolation(x, rate);
        for (int chunking = 0; chunking < 3; ++chunking) {
            RateConverter rc(false);
            rc.setChannels(1);
            rc.setRate(rate);
            std::vector<int16_t> got;
            std::vector<int16_t> out(3000ull * 10000 / rate + 64);
            size_t done = 0;
            while (done < x.size()) {
                // Chunks of 1 frame included: they must neither read past their frame
                // nor lose a point.
                const uint32_t size = chunking == 0   ? 1u
                                      : chunking == 1 ? 512u
                                                      : std::uniform_int_distribution<uint32_t>(1, 700)(rng);
                const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, x.size() - done));
                const int32_t p0 = ConverterAccess::position(rc);
                const uint32_t n = ConverterAccess::interpolateMono(rc, out.data(), x.data() + done, count);
                // A chunk may end before the next point. At rate 123457 with one-frame chunks, the
                // position after the first point is 123457 - 10000 = 113457, so the next chunk
                // only lowers it. The formula does not hold there: (10000 - 113457) / 123457
                // truncates to 0 and would give 1.
                if (p0 <= static_cast<int32_t>(10000 * count)) {
                    EXPECT_EQ(n, static_cast<uint32_t>((10000ll * count - p0) / rate + 1));
                }
                // A point lying exactly on the last frame belongs to the current chunk, so the
                // next one is strictly beyond it. A position of 0 would emit that point twice.
                EXPECT_GT(ConverterAccess::position(rc), 0);
                got.insert(got.end(), out.begin(), out.begin() + n);
                done += count;
            }
            ASSERT_EQ(got, expected) << "rate " << rate << " chunking " << chunking;
        }
    }
}

TEST(RateConverter, HalfwayMixesTruncateTowardZero)
{
    struct Case {
        int16_t a;
        int16_t b;
        int16_t expected[5];
    };
    // At rate 5000 from a fresh state: the zero frame, halfway to a, a, halfway, b.
    const Case cases[] = {{100, 201, {0, 50, 100, 150, 201}}, {-100, -201, {0, -50, -100, -150, -201}},
        {32767, -32768, {0, 16383, 32767, 0, -32768}}, {-32768, -32768, {0, -16384, -32768, -32768, -32768}}};
    for (const Case& c : cases) {
        RateConverter mono(false);
        mono.setChannels(1);
        mono.setRate(5000);
        const int16_t in[2] = {c.a, c.b};
        int16_t out[8];
        ASSERT_EQ(ConverterAccess::interpolateMono(mono, out, in, 2), 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(out[k], c.expected[k]) << c.a << ".." << c.b << " point " << k;
        }
        // Five points at 5000 advance 25000, and two frames consume 20000, leaving 5000.
        EXPECT_EQ(ConverterAccess::position(mono), 5000);
        EXPECT_EQ(ConverterAccess::previousLeft(mono), c.b);

        RateConverter stereo(false);
        stereo.setRate(5000);
        // The right channel carries the two values in reverse order, so mixing up the channels
        // would show in the stored previous frame. The converter is in stereo without a
        // setChannels call, as two channels is the fresh state.
        const int16_t in2[4] = {c.a, c.b, c.b, c.a};
        int16_t out2[16];
        ASSERT_EQ(ConverterAccess::interpolateStereo(stereo, out2, in2, 2), 5u);
        EXPECT_EQ(out2[6], c.expected[3]);  // left halfway from a to b
        EXPECT_EQ(ConverterAccess::previousLeft(stereo), c.b);
        EXPECT_EQ(ConverterAccess::previousRight(stereo), c.a);
    }
}

// Up- and down-sampling continue across calls without gap or repetition: the output
// of 512-frame calls equals that of one call over the same input.
TEST(RateConverter, ChunkedOutputEqualsOneCall)
{
    for (bool fast : {false, true}) {
        for (int channels : {1, 2}) {
            for (uint32_t rate : {5000u, 9438u, 10594u, 14983u, 20000u}) {
                const uint32_t frames = 512 * 6;
                const auto in = noise(frames * channels, rate + channels);
                RateConverter whole(fast);
                whole.setChannels(channels);
                whole.setRate(rate);
                std::vector<int16_t> expected(8 * frames * channels);
                const uint32_t n = whole.process(expected.data(), in.data(), frames);
                // Counts returned by process are in frames, so they are multiplied by the channels
                // wherever samples are sized or copied.
                expected.resize(static_cast<size_t>(n) * channels);

                RateConverter chunked(fast);
                chunked.setChannels(channels);
                chunked.setRate(rate);
                std::vector<int16_t> got;
                std::vector<int16_t> out(4 * 512 * channels);
                for (uint32_t k = 0; k < frames / 512; ++k) {
                    const uint32_t m = chunked.process(out.data(), in.data() + 512ull * k * channels, 512);
                    got.insert(got.end(), out.begin(), out.begin() + static_cast<size_t>(m) * channels);
                    const uint32_t held = ConverterAccess::heldFrames(chunked);
                    EXPECT_EQ(held, 32u);
                }
                EXPECT_EQ(got, expected) << "fast " << fast << " ch " << channels << " rate " << rate;
            }
        }
    }
}

// Below the level where the paired filter's saturation could act, the fast
// converter writes what the plain one writes, call by call: the same counts and
// the same 32 held frames, so a later rate keeps them as the same history.
// Odd frame counts and switches between up- and down-sampling included; the
// first three steps are +15, -76 and +37 semitones of a fuzzed two-channel run.
TEST(RateConverter, FastAndPlainAgreeCallByCallBelowSaturation)
{
    struct Step {
        uint32_t rate;
        uint32_t frames;
    };
    // Both converters keep their state through the whole list, so each step also tests the history
    // left by the one before. The large jumps change between up- and down-sampling while frames
    // are held.
    const Step steps[] = {{23784, 503}, {124, 672}, {84757, 577}, {9438, 512}, {9438, 511}, {10594, 513}, {5000, 37},
        {20000, 501}, {9438, 512}, {9438, 512}, {14983, 35}};
    for (int channels : {1, 2}) {
        RateConverter fast(true);
        RateConverter plain(false);
        fast.setChannels(channels);
        plain.setChannels(channels);
        std::mt19937 rng(static_cast<uint32_t>(channels));
        std::uniform_int_distribution<int> quiet(-10000, 10000);
        uint32_t capacity = 0;  // the pitch shifter's work buffer, in samples
        for (size_t k = 0; k < std::size(steps); ++k) {
            const Step& step = steps[k];
            fast.setRate(step.rate);
            plain.setRate(step.rate);
            const uint32_t needed = static_cast<uint32_t>(channels) * step.frames * 10000u / step.rate + 32u;
            // The buffer only grows. After the step at rate 124 needs 672 x 10000 / 124 + 32 =
            // 54225 samples in mono, the later, smaller steps keep that capacity and its limit.
            if (needed > capacity) {
                capacity = needed;
                fast.setWorkBufferBytes(2 * capacity);
                plain.setWorkBufferBytes(2 * capacity);
            }
            std::vector<int16_t> in(static_cast<size_t>(step.frames) * channels);
            for (auto& v : in) {
                v = static_cast<int16_t>(quiet(rng));
            }
            std::vector<int16_t> a(capacity + 8, kGuard);
            std::vector<int16_t> b(capacity + 8, kGuard);
            const uint32_t na = fast.process(a.data(), in.data(), step.frames);
            const uint32_t nb = plain.process(b.data(), in.data(), step.frames);
            EXPECT_EQ(na, nb) << "ch " << channels << " step " << k;
            // Whole buffers are compared, guard values included, so a difference in what is
            // written behind the returned count fails as well.
            EXPECT_EQ(a, b) << "ch " << channels << " step " << k;
            EXPECT_EQ(ConverterAccess::heldFrames(fast), ConverterAccess::heldFrames(plain))
                << "ch " << channels << " step " << k;
        }
    }
}

struct HeldConverter {
    RateConverter rc{false};
    std::vector<int16_t> lastInput;

    // Leaves the last 32 input frames of a down-sampling call held, at rate 10000.
    explicit HeldConverter(uint32_t workBytes)
    {
        rc.setChannels(1);
        rc.setRate(20000);
        lastInput = sine(512, 50.0, 9000.0);
        std::vector<int16_t> out(600);
        rc.process(out.data(), lastInput.data(), 512);
        // Changing the rate keeps the held frames, which is what the tests using this type rely
        // on. At 10000 no resampling is needed, and calls take the pass-through path.
        rc.setRate(10000);
        rc.setWorkBufferBytes(workBytes);
    }
};

TEST(RateConverter, PassThroughHandsHeldFramesOnFirst)
{
    struct Case {
        uint32_t workBytes;
        uint32_t written;
        uint32_t heldAfter;
    };
    // Held and new frames make 32 + 512 = 544. A limit of 544 empties the store, 288 leaves 256
    // behind, and 16 does not even hand on all the old frames, leaving 16 + 512 = 528.
    const Case cases[] = {{2 * 544, 544, 0}, {2 * 288, 288, 256}, {2 * 16, 16, 528}};
    const auto fresh = noise(512, 5);
    for (const Case& c : cases) {
        HeldConverter h(c.workBytes);
        ASSERT_EQ(ConverterAccess::heldFrames(h.rc), 32u);
        EXPECT_EQ(ConverterAccess::outputLimit(h.rc), c.workBytes / 2);
        std::vector<int16_t> out(600, kGuard);
        const uint32_t n = h.rc.process(out.data(), fresh.data(), 512);
        ASSERT_EQ(n, c.written);
        EXPECT_EQ(ConverterAccess::heldFrames(h.rc), c.heldAfter);
        EXPECT_EQ(h.rc.isEmpty(), c.heldAfter == 0);
        // The stream as it should come out: the held frames, then the new ones.
        auto streamAt = [&](uint32_t i) { return i < 32 ? h.lastInput[480 + i] : fresh[i - 32]; };
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], streamAt(i)) << "frame " << i;
        }
        EXPECT_EQ(out[n], kGuard);
        // Oldest first: the rest comes out in order with the next call's frames behind.
        if (c.heldAfter != 0) {
            // The backlog plus 512 new frames again exceeds the limit, so the call fills it
            // exactly: 256 + 512 = 768 against 288, for example. The first frame out must be the
            // one that did not fit before.
            const uint32_t m = h.rc.process(out.data(), fresh.data(), 512);
            EXPECT_EQ(m, c.workBytes / 2);
            EXPECT_EQ(out[0], streamAt(c.written));
        }
    }
}

TEST(RateConverter, PassThroughWithNothingHeldIgnoresTheLimit)
{
    // The limits here are 0, 10 and 1000 frames, two of them below the 512 frames passed. All must
    // come out, because with nothing held the output is no longer than the input.
    for (uint32_t workBytes : {0u, 20u, 2000u}) {
        RateConverter rc(false);
        rc.setChannels(1);
        rc.setWorkBufferBytes(workBytes);
        const auto in = noise(512, 11);
        std::vector<int16_t> out(512, 0);
        EXPECT_EQ(rc.process(out.data(), in.data(), 512), 512u);
        EXPECT_EQ(out, in);
        EXPECT_TRUE(rc.isEmpty());
        // In place as well.
        auto same = in;
        EXPECT_EQ(ConverterAccess::passThrough(rc, same.data(), same.data(), 512), 512u);
        EXPECT_EQ(same, in);
    }
}

TEST(RateConverter, PassThroughInPlaceKeepsTheInput)
{
    HeldConverter h(2 * 288);
    auto buffer = noise(512, 3);
    const auto original = buffer;
    // Input and output share one buffer, and the 32 held frames go in front, moving the input 32
    // places up. Written in plain forward order, they would overwrite input frames before those
    // had been read or stored.
    ASSERT_EQ(ConverterAccess::passThrough(h.rc, buffer.data(), buffer.data(), 512), 288u);
    for (uint32_t i = 0; i < 288; ++i) {
        ASSERT_EQ(buffer[i], i < 32 ? h.lastInput[480 + i] : original[i - 32]);
    }
    EXPECT_EQ(ConverterAccess::heldFrames(h.rc), 256u);
}

TEST(RateConverter, SetChannelsRestartsOnlyOnAChange)
{
    RateConverter rc(false);
    rc.setChannels(1);
    rc.setRate(14983);
    rc.setWorkBufferBytes(1000);
    const auto in = sine(512, 40.0, 5000.0);
    std::vector<int16_t> out(600);
    rc.process(out.data(), in.data(), 512);
    const int32_t position = ConverterAccess::position(rc);
    const int16_t previous = ConverterAccess::previousLeft(rc);
    // Both values must be nonzero here, or the reset to 0 checked further down would prove
    // nothing.
    ASSERT_NE(position, 0);
    ASSERT_NE(previous, 0);
    rc.setChannels(1);
    EXPECT_EQ(ConverterAccess::position(rc), position);
    EXPECT_EQ(ConverterAccess::previousLeft(rc), previous);
    EXPECT_EQ(ConverterAccess::heldFrames(rc), 32u);
    EXPECT_EQ(ConverterAccess::outputLimit(rc), 500u);

    rc.setChannels(2);
    EXPECT_EQ(ConverterAccess::position(rc), 0);
    EXPECT_EQ(ConverterAccess::previousLeft(rc), 0);
    EXPECT_EQ(ConverterAccess::previousRight(rc), 0);
    // The held samples survive the change and are only counted anew: 32 mono frames are 16 stereo
    // ones. The limit follows too, as 1000 bytes are 500 mono or 250 stereo frames. Position and
    // previous frame restart, since they belong to the old layout.
    EXPECT_EQ(ConverterAccess::heldFrames(rc), 16u);
    EXPECT_EQ(ConverterAccess::outputLimit(rc), 250u);
    rc.setChannels(1);
    EXPECT_EQ(ConverterAccess::heldFrames(rc), 32u);
    EXPECT_EQ(ConverterAccess::outputLimit(rc), 500u);
}

TEST(RateConverter, StoresGrowBySlackOnlyAtFirst)
{
    RateConverter rc(false);
    rc.setChannels(1);
    rc.setRate(20000);
    std::vector<int16_t> out(600);
    const auto in = noise(512, 1);
    rc.process(out.data(), in.data(), 512);
    // 512 + 128 is 640, already a multiple of 32, so the mask leaves it unchanged. The second call
    // needs 32 + 512 = 544 frames and must fit without growing.
    EXPECT_EQ(ConverterAccess::storeCapacity(rc), (512u + 128u) & ~31u);
    EXPECT_EQ(ConverterAccess::scratchCapacity(rc), (512u + 128u) & ~31u);
    rc.process(out.data(), in.data(), 512);
    EXPECT_EQ(ConverterAccess::storeCapacity(rc), (512u + 128u) & ~31u) << "544 held frames fit";
    const uint32_t store = ConverterAccess::storeCapacity(rc);
    const uint32_t scratch = ConverterAccess::scratchCapacity(rc);
    for (int i = 0; i < 10; ++i) {
        rc.process(out.data(), in.data(), 512);
    }
    EXPECT_EQ(ConverterAccess::storeCapacity(rc), store);
    EXPECT_EQ(ConverterAccess::scratchCapacity(rc), scratch);
}

// A caller's buffer sized for frames x 10000 / rate + 32 samples must never be
// overrun, also when a channel change leaves more than 32 frames held.
TEST(RateConverter, NeverWritesBeyondTheToldBuffer)
{
    for (bool fast : {false, true}) {
        for (uint32_t rate : {5000u, 9438u, 10001u, 10594u, 20000u}) {
            RateConverter rc(fast);
            rc.setRate(rate);
            const uint32_t frames = 512;
            const auto in = noise(2 * frames, rate);
            // Two channels first, then one: the 32 held frames become 64.
            uint32_t samples = 2 * frames * 10000 / rate + 32;
            rc.setWorkBufferBytes(2 * samples);
            std::vector<int16_t> out(samples + 8, kGuard);
            for (int k = 0; k < 3; ++k) {
                const uint32_t n = rc.process(out.data(), in.data(), frames);
                EXPECT_LE(2 * n, samples);
            }
            rc.setChannels(1);
            // The hard case is rate 5000: the restarted interpolation gives 1025 points, and with
            // 64 held frames less the 32 kept back, 1057 could come out. The buffer takes 1024 +
            // 32 = 1056, so one has to wait for the next call.
            samples = frames * 10000 / rate + 32;
            rc.setWorkBufferBytes(2 * samples);
            for (int k = 0; k < 6; ++k) {
                // The mono size is smaller than the stereo one, so out[samples] lies where the
                // stereo calls have written. Without the refill the guard check would meet old
                // samples.
                std::fill(out.begin(), out.end(), kGuard);
                const uint32_t n = rc.process(out.data(), in.data(), frames);
                EXPECT_LE(n, samples) << "rate " << rate;
                EXPECT_EQ(out[samples], kGuard) << "rate " << rate;
            }
            EXPECT_LE(ConverterAccess::heldFrames(rc), 33u) << "the backlog drains";
        }
    }
}

TEST(RateConverter, BelowTheBoundsNothingBreaks)
{
    RateConverter rc(false);
    rc.setChannels(1);
    rc.setRate(20000);
    int16_t in[4] = {1, 2, 3, 4};
    int16_t out[16];
    // Fewer frames than the filter needs: nothing comes out, the frames stay held.
    EXPECT_EQ(rc.process(out, in, 4), 0u);
    EXPECT_EQ(ConverterAccess::heldFrames(rc), 4u);
    EXPECT_EQ(rc.process(out, in, 0), 0u);
    // A step of 0 would never advance the read position, so no finite output count exists. Both
    // entry points are expected to return 0.
    rc.setRate(0);
    EXPECT_EQ(rc.process(out, in, 4), 0u);
    EXPECT_EQ(ConverterAccess::interpolateMono(rc, out, in, 4), 0u);
}

}  // namespace
}  // namespace pitch
