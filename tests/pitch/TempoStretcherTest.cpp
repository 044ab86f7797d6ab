/*
 * Checks the tempo stretcher from its derived lengths up to long runs of process. Input gathers in
 * one store until framesNeeded frames are held; a splice then cross-fades the kept tail into the
 * input, puts segment minus fade frames into the output store and consumes that count scaled by
 * the tempo. Pacing decides how much of the held output each call hands out. Most expected numbers
 * follow from the 44100 Hz settings: segment 3616, fade 512, search 1234, and so 3104 output
 * frames per splice. The tests read internal state through the access struct and place guard
 * samples behind outputs.
 */
#include "tests/pitch/StretcherTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <typeinfo>
#include <vector>

#include "tests/pitch/StretcherAllocations.h"

namespace pitch {
namespace {

// The level of most inputs here: a loud voice, well below full scale.
constexpr int kVoice = 12000;

// A mono stretcher as the application sets it up: 44100 Hz, 1024-byte blocks.
std::unique_ptr<TempoStretcher> applicationStretcher(uint32_t tempo = 10000)
{
    // The plain search is named explicitly so that these tests run the same code on every
    // processor.
    auto t = std::make_unique<TempoStretcher>(SearchVariant::Plain);
    t->setChannelCount(1);
    t->configure(44100, 82, 28, 12);
    // Has to come after configure, since framesNeeded is worked out here from the lengths that
    // configure has set.
    t->setTempoRatio(tempo);
    t->setBlockBytes(1024);
    return t;
}

// Runs over each variant, because a derived class or another search choice must not alter the
// starting state. The lengths expected are the ones configure(44100, 82, 28, 12) yields, so a
// stretcher is usable without configure.
TEST(TempoStretcher, ConstructionGivesTheDefaults)
{
    for (const auto& variant : stretcherVariants()) {
        SCOPED_TRACE(variant.name);
        auto t = variant.make();
        // Both stores start without memory; the first append obtains it.
        EXPECT_EQ(Access::outSamples(*t), nullptr);
        EXPECT_EQ(Access::inSamples(*t), nullptr);
        EXPECT_EQ(Access::inFrames(*t), 0u);
        EXPECT_EQ(Access::inCapacity(*t), 0u);
        EXPECT_EQ(t->outFrames(), 0u);
        EXPECT_EQ(Access::outFront(*t), 0u);
        EXPECT_EQ(Access::outCapacity(*t), 0u);
        EXPECT_EQ(Access::quickSearch(*t), 0);
        EXPECT_EQ(Access::channels(*t), 2);
        EXPECT_EQ(Access::framesNeeded(*t), 4850u);
        EXPECT_EQ(Access::tempo(*t), 10000u);
        EXPECT_EQ(Access::blockFrames(*t), 0u);
        EXPECT_EQ(Access::blockBytes(*t), 0u);
        EXPECT_EQ(Access::fadeFrames(*t), 512);
        EXPECT_EQ(Access::fadeBits(*t), 9u);
        EXPECT_EQ(Access::slopeShift(*t), 15);
        EXPECT_EQ(Access::searchFrames(*t), 1234u);
        EXPECT_EQ(Access::segmentFrames(*t), 3616u);
        EXPECT_EQ(Access::searchMargin(*t), 1234u);
        // The first splice fades out silence.
        EXPECT_TRUE(std::all_of(Access::fadeTail(*t), Access::fadeTail(*t) + 1024, [](int16_t s) { return s == 0; }));
    }
}

TEST(TempoStretcher, ConfigureDerivesTheLengths)
{
    struct Case {
        uint32_t sampleRate;
        uint32_t searchFrames;
        uint32_t segmentFrames;
        uint32_t fadeBits;
    };
    // Lengths are rate x milliseconds / 1000, truncated: 44100 x 82 / 1000 = 3616. The fade is
    // rounded to a power of two through log2 + 0.5. The pair 30170 and 30169 straddles the
    // rounding point: 362.04 frames lie just above 2^8.5 = 362.0387 and give 9 bits, 362.028 lie
    // just below and give 8.
    const Case cases[] = {
        {44100, 1234, 3616, 9},
        {48000, 1344, 3936, 9},
        {96000, 2688, 7872, 9},  // 10 clamped
        {30170, 844, 2473, 9},
        {30169, 844, 2473, 8},
        {22050, 617, 1808, 8},
        {11025, 308, 904, 7},
        {8000, 224, 656, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        TempoStretcher t;
        t.configure(c.sampleRate, 82, 28, 12);
        EXPECT_EQ(Access::searchFrames(t), c.searchFrames);
        EXPECT_EQ(Access::segmentFrames(t), c.segmentFrames);
        EXPECT_EQ(Access::fadeBits(t), c.fadeBits);
        EXPECT_EQ(Access::fadeFrames(t), 1 << c.fadeBits);
        // Follows the fade bits: 9 gives 15, 7 gives 11.
        EXPECT_EQ(Access::slopeShift(t), 2 * static_cast<int>(c.fadeBits) - 3);
        EXPECT_EQ(Access::searchMargin(t), c.searchFrames);
        EXPECT_EQ(Access::framesNeeded(t), 4850u) << "configure alone keeps framesNeeded";
    }
}

TEST(TempoStretcher, ConfigureClampsTheFadeLength)
{
    struct Case {
        uint32_t sampleRate;
        uint32_t fadeMs;
        uint32_t fadeBits;
    };
    // The bits are held within 4 .. 9, a fade of 16 to 512 frames. At 8000 Hz, 1 ms is 8 frames or
    // 3 bits, raised to 4; at 44100 Hz, 1000 ms gives 15 bits, cut to 9. The rows of 300 Hz and 0
    // Hz pin down what happens when the logarithm turns negative or infinite.
    const Case cases[] = {
        {16000, 1, 4},     // 16 frames
        {8000, 1, 4},      // 8 -> clamped up
        {1000, 1, 4},      // log2 1 = 0
        {500, 1, 4},       // log2 0.5 + 0.5 truncates to 0
        {300, 1, 9},       // a negative result reads as a huge unsigned one: 9
        {0, 12, 9},        // log of 0
        {44100, 1000, 9},  // far above
    };
    for (const Case& c : cases) {
        TempoStretcher t;
        t.configure(c.sampleRate, 82, 28, c.fadeMs);
        EXPECT_EQ(Access::fadeBits(t), c.fadeBits) << c.sampleRate << " Hz, " << c.fadeMs << " ms";
    }
}

TEST(TempoStretcher, TempoSetsFramesNeeded)
{
    struct Case {
        uint32_t tempo;
        uint32_t framesNeeded;
    };
    // A splice needs the larger of the segment and advance + fade, plus the search range. Tempo
    // 12599 advances 3104 x 12599 / 10000 = 3910, so 3910 + 512 + 1234 = 5656. At 7937 the advance
    // is only 2463, and 2463 + 512 is below the segment, so 3616 + 1234 = 4850 stays the floor,
    // even for tempo 1.
    const Case cases[] = {{10000, 4850}, {5000, 4850}, {7937, 4850}, {12599, 5656}, {20000, 7954}, {1, 4850}};
    for (const Case& c : cases) {
        TempoStretcher t;
        t.setTempoRatio(c.tempo);
        EXPECT_EQ(Access::tempo(t), c.tempo);
        EXPECT_EQ(Access::framesNeeded(t), c.framesNeeded) << c.tempo;
    }
    // After configure, only the tempo brings framesNeeded in line.
    TempoStretcher t;
    t.configure(22050, 82, 28, 12);
    EXPECT_EQ(Access::framesNeeded(t), 4850u);
    t.setTempoRatio(10000);
    EXPECT_EQ(Access::framesNeeded(t), 617u + 1808u);
}

// The advance per splice, (segment - fade) x tempo, is computed in 32 bits.
TEST(TempoStretcher, AcceptsTheTempiWhoseAdvanceFitsIn32Bits)
{
    struct Case {
        uint32_t sampleRate;
        uint64_t largest;  // 0xffffffff / (segmentFrames - fadeFrames)
    };
    // For 44100 Hz the factor is 3616 - 512 = 3104. 3104 x 1383687 = 4294964448 still fits; one
    // tempo step more gives 4294967552, which would wrap round to an advance of 256.
    const Case cases[] = {{44100, 1383687}, {1000000, 52706}, {8000, 8134407}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        TempoStretcher t;
        t.configure(c.sampleRate, 82, 28, 12);
        EXPECT_TRUE(t.acceptsTempo(1));
        EXPECT_TRUE(t.acceptsTempo(c.largest));
        EXPECT_FALSE(t.acceptsTempo(c.largest + 1));
        EXPECT_FALSE(t.acceptsTempo(2147483647));
    }
}

TEST(TempoStretcher, BlockBytesFollowTheChannelCount)
{
    TempoStretcher t;
    // A new stretcher is stereo, so a frame takes 4 bytes and 1024 bytes make 256 frames.
    EXPECT_EQ(t.setBlockBytes(1024), 256u);
    EXPECT_EQ(Access::blockBytes(t), 1024u);
    t.setChannelCount(1);
    EXPECT_EQ(Access::blockFrames(t), 512u);
    EXPECT_EQ(t.setBlockBytes(1024), 512u);
    // An odd byte count loses its half sample: 1023 / 2 = 511.
    EXPECT_EQ(t.setBlockBytes(1023), 511u);
    t.setChannelCount(2);
    // Recomputed from the stored 1023 bytes, not from the 511 frames: 1023 / 4 = 255.
    EXPECT_EQ(Access::blockFrames(t), 255u);
}

// The stores keep their samples when the channel count changes and only count them differently, so
// 100 stereo frames become 200 mono ones. The frames already taken from the front must be rescaled
// too, or the held block would start at the wrong sample.
TEST(TempoStretcher, ChannelChangeRescalesTheHeldCounts)
{
    TempoStretcher t;
    std::vector<int16_t> samples(200, 0);
    Access::input(t).append(samples.data(), 100);
    Access::output(t).append(samples.data(), 46);
    // Taking 6 frames makes the front count nonzero; at 0 the rescaling of it would go unnoticed.
    Access::output(t).takeFront(samples.data(), 6);
    const uint32_t inCapacity = Access::inCapacity(t);
    const uint32_t outCapacity = Access::outCapacity(t);

    t.setChannelCount(2);  // the current count: nothing changes
    EXPECT_EQ(Access::inFrames(t), 100u);
    EXPECT_EQ(t.outFrames(), 40u);
    EXPECT_EQ(Access::outFront(t), 6u);

    t.setChannelCount(1);
    EXPECT_EQ(Access::channels(t), 1);
    EXPECT_EQ(Access::inFrames(t), 200u);
    EXPECT_EQ(t.outFrames(), 80u);
    EXPECT_EQ(Access::outFront(t), 12u);
    EXPECT_EQ(Access::inCapacity(t), inCapacity);
    EXPECT_EQ(Access::outCapacity(t), outCapacity);

    t.setChannelCount(2);
    EXPECT_EQ(Access::inFrames(t), 100u);
    EXPECT_EQ(t.outFrames(), 40u);
    EXPECT_EQ(Access::outFront(t), 6u);
}

// Follows the hand-out of each call over 150 calls. Only two calls after the start give less than
// a block, and the pacing has then built up enough reserve for the rest.
TEST(TempoStretcher, PacingTraceAtTheApplicationSettings)
{
    auto t = applicationStretcher();
    const auto input = noise(512, 1, kVoice);
    std::vector<int16_t> out(512 + 8, kGuard);
    for (int call = 1; call <= 150; ++call) {
        SCOPED_TRACE(call);
        const uint32_t handed = t->process(out.data(), input.data(), 512);
        // Nine calls bring 4608 frames, fewer than the 4850 needed, so nothing comes out. Call 15
        // finds 3104 - 5 x 512 = 544 held and gives 544 - 512 = 32. At call 64 the input total is
        // 32768, 18 short of the tenth splice at 4850 + 9 x 3104 = 32786, so 768 are held and 256
        // go out.
        uint32_t expected = 512;
        if (call <= 9)
            expected = 0;
        else if (call == 15)
            expected = 32;
        else if (call == 64)
            expected = 256;
        EXPECT_EQ(handed, expected);
        EXPECT_EQ(out[512], kGuard);
        if (call == 9) {
            EXPECT_EQ(Access::inFrames(*t), 4608u);
        }
        if (call == 10) {
            EXPECT_EQ(Access::inFrames(*t), 5120u - 3104u);
        }
        if (call >= 10 && call <= 14) {
            // The splice at call 10 puts 3104 frames into the store and a block leaves at once,
            // hence 2592; each further call takes 512 more.
            EXPECT_EQ(t->outFrames(), 2592u - 512u * static_cast<uint32_t>(call - 10));
        }
        if (call == 16) {
            // Call 15 left 512 frames; the second splice adds 3104, and a block goes out again.
            EXPECT_EQ(t->outFrames(), 3616u - 512u);
        }
    }
}

// Puts a chosen amount straight into the output store and makes a single call, so each row tests
// one branch of the pacing without a splice adding output.
TEST(TempoStretcher, PacingRule)
{
    struct Case {
        uint32_t blockFrames;
        uint32_t tempo;
        uint32_t held;
        uint32_t frames;
        uint32_t handed;
    };
    // In the middle range the result is the smaller of the call's count x 10000 / tempo and held
    // minus the call's count, made even. For tempo 7071 and 362 frames the scaled count is 511,
    // while 1000 - 362 = 638, so 510 go out. For 1023 held and 512 frames only 511 may leave,
    // again made even. Above three blocks, 1536 frames here, the result is not made even.
    const Case cases[] = {
        // Less held than the call brings: 32, or what is held made even.
        {512, 10000, 31, 512, 30},
        {512, 10000, 1, 512, 0},
        {512, 10000, 0, 512, 0},
        {512, 10000, 100, 512, 32},
        // More than three blocks held: a block, or all but the call's count (may be odd).
        {512, 10000, 1601, 512, 512},
        {512, 10000, 1601, 1100, 501},
        {512, 10000, 1537, 1500, 37},
        // In between: the call's count scaled by the tempo, unless too little would stay.
        {512, 10000, 1536, 512, 512},
        {512, 10000, 1024, 512, 512},
        {512, 10000, 1023, 512, 510},
        {512, 10000, 544, 512, 32},
        {512, 10000, 768, 512, 256},
        {512, 10000, 769, 512, 256},
        {512, 20000, 1024, 512, 256},
        {512, 5000, 1024, 512, 512},
        {512, 10000, 600, 513, 86},
        {512, 7071, 1000, 362, 510},
        {512, 1000, 100, 40, 60},  // held - d is negative: compared as signed
        // No block size: output only while less is held than the call brings.
        {0, 10000, 10, 32, 10},
        {0, 10000, 40, 32, 0},
        {0, 10000, 100, 512, 32},
        {0, 10000, 0, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "B " << c.blockFrames << " tempo " << c.tempo << " held " << c.held
                                        << " frames " << c.frames);
        auto t = applicationStretcher(c.tempo);
        // Replaces the 1024 bytes of the helper; a mono frame is 2 bytes.
        t->setBlockBytes(2 * c.blockFrames);
        const auto held = noise(c.held, 7, kVoice);
        Access::output(*t).append(held.data(), c.held);
        const std::vector<int16_t> input(c.frames, 0);
        // The noise stays within 12000 and the guard is 23130, so held samples cannot be mistaken
        // for it and one frame too many shows.
        std::vector<int16_t> out(std::max(32u, c.blockFrames) + 4, kGuard);
        const uint32_t handed = t->process(out.data(), input.data(), c.frames);
        // The largest call brings 1500 frames, well below the 4850 a splice needs. If a splice did
        // run, the held count would no longer be the one in the row.
        ASSERT_EQ(Access::inFrames(*t), c.frames) << "no splice expected";
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(t->outFrames(), c.held - handed);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + handed, held.begin()));
        EXPECT_EQ(out[handed], kGuard);
    }
}

// Below 32 frames per call the floor of 32 could pass the held output:
// what is held is handed out instead, made even.
TEST(TempoStretcher, CallBelowTheMinimumNeverHandsOutMoreThanHeld)
{
    struct Case {
        uint32_t held;
        uint32_t handed;
    };
    // An even count goes out whole; an odd one leaves its last frame in the store.
    const Case cases[] = {{20, 20}, {21, 20}};
    for (const Case& c : cases) {
        auto t = applicationStretcher(1000);  // d = 40 for 4 frames: more than is held
        const auto held = noise(c.held, 3, kVoice);
        Access::output(*t).append(held.data(), c.held);
        const int16_t input[4] = {};
        std::vector<int16_t> out(40, kGuard);
        EXPECT_EQ(t->process(out.data(), input, 4), c.handed);
        EXPECT_EQ(t->outFrames(), c.held - c.handed);
        EXPECT_EQ(out[c.handed], kGuard);
    }
}

// The check for a splice depends on what the input store holds, not on what the call brings. With
// exactly 4850 frames waiting, a call of 0 frames splices, and of the 3104 frames made a block is
// handed out.
TEST(TempoStretcher, CallWithoutInputStillSplices)
{
    auto t = applicationStretcher();
    const auto input = noise(4850, 5, kVoice);
    Access::input(*t).append(input.data(), 4850);
    std::vector<int16_t> out(512, 0);
    EXPECT_EQ(t->process(out.data(), input.data(), 0), 512u);
    EXPECT_EQ(Access::inFrames(*t), 4850u - 3104u);
    EXPECT_EQ(t->outFrames(), 3104u - 512u);
}

TEST(TempoStretcher, StoresGrowByTheRule)
{
    auto t = applicationStretcher();
    const auto input = noise(512, 2, kVoice);
    std::vector<int16_t> out(512);
    // Each capacity is what the store must hold plus 128 samples: 512 + 128, then 1024 + 128 and
    // so on. The output store follows the same rule after its first splice: 3104 + 128 = 3232.
    const uint32_t expected[] = {640, 1152, 1664, 2176};
    for (uint32_t capacity : expected) {
        t->process(out.data(), input.data(), 512);
        EXPECT_EQ(Access::inCapacity(*t), capacity);
    }
    while (Access::outCapacity(*t) == 0)
        t->process(out.data(), input.data(), 512);
    EXPECT_EQ(Access::outCapacity(*t), 3232u);
}

// The first splice fades the silent tail into the input at offset 0 (every
// correlation with silence is 0), copies the middle and keeps the end.
TEST(TempoStretcher, FirstSpliceFadesInTheInput)
{
    for (const auto& variant : stretcherVariants()) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << variant.name << ", " << channels << " channels");
            auto t = variant.make();
            t->setChannelCount(channels);
            t->setBlockBytes(512u * 2u * static_cast<uint32_t>(channels));
            const size_t width = static_cast<size_t>(channels);
            // Full-scale noise, so that products in the fade reach the largest values and an
            // overflow in one of the kernels would show.
            const auto input = noise(16 * 512 * width, 11, 32767);
            std::vector<int16_t> produced;
            std::vector<int16_t> out(512 * width + 2, kGuard);
            for (int call = 0; call < 16; ++call) {
                const uint32_t handed = t->process(out.data(), input.data() + call * 512 * width, 512);
                ASSERT_EQ(out[512 * width], kGuard);
                produced.insert(produced.end(), out.begin(), out.begin() + handed * width);
                if (call == 9) {
                    EXPECT_EQ(Access::inFrames(*t), 2016u);
                    // The segment is 512 faded frames, 2592 copied ones and 512 kept for the next
                    // fade, so the kept tail begins at frame 3104, which is also the advance at
                    // tempo 10000.
                    EXPECT_TRUE(std::equal(
                        Access::fadeTail(*t), Access::fadeTail(*t) + 512 * width, input.begin() + 3104 * width));
                }
            }
            // Five calls of 512, one of 32 and one of 512 make 3104 frames. The second splice has
            // run by the last call, but its output is still behind these, so only the first one is
            // compared.
            ASSERT_EQ(produced.size(), 3104u * width);
            for (size_t i = 0; i < 512; ++i) {
                for (size_t c = 0; c < width; ++c) {
                    // The silent tail adds nothing, which leaves the input rising by i / 512: 0 at
                    // frame 0, half at frame 256. The shift rounds negative products down, where a
                    // division would round toward zero.
                    const int expected = (input[i * width + c] * static_cast<int>(i)) >> 9;
                    ASSERT_EQ(produced[i * width + c], expected) << "frame " << i;
                }
            }
            EXPECT_TRUE(std::equal(produced.begin() + 512 * width, produced.end(), input.begin() + 512 * width));
        }
    }
}

TEST(TempoStretcher, SpliceConsumesTheAdvance)
{
    struct Case {
        uint32_t tempo;
        uint32_t advance;
    };
    // The advance is 3104 x tempo / 10000, truncated: 7071 gives 2194.8 and so 2194.
    const Case cases[] = {{5000, 1552}, {7071, 2194}, {10000, 3104}, {20000, 6208}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        auto t = applicationStretcher(c.tempo);
        const auto input = noise(512, 4, kVoice);
        std::vector<int16_t> out(512);
        uint32_t fed = 0;
        // Stops at the first call that leaves output held, which is the call of the first splice.
        // The limit of 20000 frames ends the loop should no splice come.
        while (t->outFrames() == 0 && fed < 20000) {
            t->process(out.data(), input.data(), 512);
            fed += 512;
        }
        EXPECT_GE(fed, Access::framesNeeded(*t));
        // One call earlier the input was still too short, so the splice came neither early nor
        // late.
        EXPECT_LT(fed - 512, Access::framesNeeded(*t));
        EXPECT_EQ(Access::inFrames(*t), fed - c.advance);
    }
}

// Over a long run the output holds 10000 / tempo frames per input frame, and
// the pacing keeps the held output within a few blocks.
TEST(TempoStretcher, LongRunKeepsTheRatioAndBoundsTheHeldOutput)
{
    struct Case {
        uint32_t tempo;
        uint32_t frames;  // per call, as the rate converter hands them on
    };
    const Case cases[] = {{5000, 256}, {7071, 362}, {10000, 512}, {20000, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        auto t = applicationStretcher(c.tempo);
        const auto input = noise(c.frames, 9, kVoice);
        std::vector<int16_t> out(512);
        const uint32_t advance = 3104u * c.tempo / 10000u;
        uint64_t fed = 0;
        uint64_t handed = 0;
        uint64_t splices = 0;
        uint32_t maxHeld = 0;
        for (int call = 0; call < 2000; ++call) {
            // What the input store would hold without a splice; a different count after the call
            // means one ran. One per call is enough, since each row brings fewer frames than its
            // advance.
            const uint32_t before = Access::inFrames(*t) + c.frames;
            handed += t->process(out.data(), input.data(), c.frames);
            fed += c.frames;
            if (Access::inFrames(*t) != before)
                ++splices;
            maxHeld = std::max(maxHeld, t->outFrames());
        }
        // Exact bookkeeping on both sides: output handed out and held adds up to 3104 per splice,
        // and consumed input to one advance per splice, so no frame is lost or doubled over 2000
        // calls.
        EXPECT_EQ(handed + t->outFrames(), splices * 3104u);
        EXPECT_EQ(fed - Access::inFrames(*t), splices * advance);
        EXPECT_LE(maxHeld, 3104u + 3u * 512u);
        const double expected = static_cast<double>(fed) * 10000.0 / c.tempo;
        // The tolerance covers one splice of output still held, plus 4850 frames of input that
        // wait in the store, converted to output frames.
        EXPECT_NEAR(static_cast<double>(handed), expected, 3104.0 + 4850.0 * 10000.0 / c.tempo);
    }
}

// Once the stores have reached their size, process obtains no memory. (At
// tempi whose truncated advance makes more than a block per call on average,
// such as 7071 with 362 frames per call, the held output keeps creeping up and
// the output store grows now and then; these tempi balance exactly.)
TEST(TempoStretcher, SteadyStateProcessDoesNotAllocate)
{
    struct Case {
        uint32_t tempo;
        uint32_t frames;
    };
    const Case cases[] = {{10000, 512}, {5000, 256}, {20000, 1024}};
    for (int channels : {1, 2}) {
        for (const Case& c : cases) {
            auto t = makeTempoStretcher(true);
            t->setChannelCount(channels);
            t->setBlockBytes(1024u * static_cast<uint32_t>(channels));
            t->setTempoRatio(c.tempo);
            const auto input = noise(c.frames * static_cast<size_t>(channels), 8, kVoice);
            std::vector<int16_t> out(512 * static_cast<size_t>(channels));
            // The held output finds its largest value within about 150 calls.
            for (int call = 0; call < 250; ++call)
                t->process(out.data(), input.data(), c.frames);
            // The counter covers the whole program, so nothing but process may run between the two
            // readings. A trace or a new vector in the loop would be counted as well.
            const long before = test::allocationCount();
            for (int call = 0; call < 600; ++call)
                t->process(out.data(), input.data(), c.frames);
            EXPECT_EQ(test::allocationCount(), before) << channels << " channels, tempo " << c.tempo;
        }
    }
}

// When plain kernels are forced, the request for the fast variant must yield the plain class.
// Otherwise the class and its mono search are checked on x86-64 only.
TEST(TempoStretcher, FactoryPicksTheVariant)
{
    auto plain = makeTempoStretcher(false);
    EXPECT_EQ(typeid(*plain), typeid(TempoStretcher));
    EXPECT_EQ(Access::monoSearchVariant(*plain), SearchVariant::Plain);
    auto fast = makeTempoStretcher(true);
    if (plainKernelsForced()) {
        EXPECT_EQ(typeid(*fast), typeid(TempoStretcher));
    } else {
#if defined(__x86_64__)
        EXPECT_EQ(typeid(*fast), typeid(TempoStretcherMmx));
        EXPECT_NE(Access::monoSearchVariant(*fast), SearchVariant::Plain);
#endif
    }
}

}  // namespace
}  // namespace pitch
