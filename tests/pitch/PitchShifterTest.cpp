/*
 * Checks PitchShifter, which turns a pitch shift into a rate ratio for its converter and a
 * matching tempo ratio for its stretcher, both in ten-thousandths. Sound passes from the converter
 * through a work buffer to the stretcher, or straight to the stretcher when there is no shift and
 * the converter is empty. Some tests look into both stages through the access classes, for ratios,
 * buffer sizes and the hand-over between paths; others judge the output by pitch, duration, bounds
 * and equality between kernels. The engine keeps sound and ratios from call to call, so the order
 * of calls within a test matters.
 */
#include "tests/pitch/EngineTestAccess.h"
#include "pitch/PitchShifter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace pitch {
namespace {

// Fills output buffers before a call; a changed value past the permitted end shows that process
// wrote too far.
constexpr int16_t kGuard = 0x5a5a;
constexpr uint32_t kBlock = 512;

// The application's configuration: one channel, 44100 Hz, 1024-byte output blocks.
void configure(PitchShifter& s, int32_t semitones, int32_t sampleRate = 44100)
{
    // 1024 bytes of 16-bit mono are 512 frames, so a full output block is as long as an input
    // block. A failed ASSERT in this helper only returns from the helper; the calling test goes
    // on.
    s.setChannels(1);
    s.setSampleRate(sampleRate);
    s.setOutputBlockBytes(2 * kBlock);
    ASSERT_TRUE(s.setSemitoneShift(semitones));
}

using testsupport::peakFrequency;
using testsupport::sineBlock;

// The output of all blocks joined together, and the frames each call returned, from which a test
// can follow the pacing.
struct SineRun {
    std::vector<int16_t> output;
    std::vector<uint32_t> counts;
};

// Feeds a steady sine in blocks of kBlock frames. Each block starts at position b x kBlock, so the
// phase runs on and no click at a block edge disturbs the measured pitch.
SineRun runSine(PitchShifter& s, double hz, double rate, uint32_t blocks)
{
    SineRun r;
    // One channel, so frames and samples are the same count here; the 64 extra samples hold the
    // guard.
    std::vector<int16_t> out(kBlock + 64, kGuard);
    for (uint32_t b = 0; b < blocks; ++b) {
        const auto in = sineBlock(hz, rate, static_cast<uint64_t>(b) * kBlock, kBlock);
        // Refilled for each block, so that an overrun is reported in the block that caused it.
        std::fill(out.begin(), out.end(), kGuard);
        const uint32_t n = s.process(out.data(), in.data(), kBlock);
        EXPECT_LE(n, kBlock);
        // The first 32 samples may be written even when fewer are returned, so the guard is looked
        // for at index 32 at the earliest: n = 0 checks out[32], n = 512 checks out[512].
        EXPECT_EQ(out[std::max(n, 32u)], kGuard) << "overrun in block " << b;
        r.counts.push_back(n);
        r.output.insert(r.output.end(), out.begin(), out.begin() + n);
    }
    return r;
}

// The factor is 2^(semitones / 12); rate is 10000 x factor and tempo 10000 / factor, both cut to
// whole numbers. For +7, 1.4983071 gives 14983 and 6674.2, which becomes 6674.
TEST(PitchShifter, TellingValuesOfTheSemitoneFormula)
{
    struct Case {
        int32_t semitones;
        float factor;  // 0 where only the ratios are telling
        double rate;
        double tempo;  // -1 where not telling
        bool accepted;
    };
    // A ratio that falls to zero is refused: at +160 the tempo is 10000 / 10321, cut to 0, while
    // +159 still gives 1. At the low end the limit is tempo x 3104 in 32 bits: 1356112 x 3104 =
    // 4209371648 fits at -85, 1436751 x 3104 = 4459675104 does not at -86.
    const Case cases[] = {
        {0, 1.0f, 10000, 10000, true},
        {1, 1.0594631f, 10594, 9438, true},
        {-1, 0.9438743f, 9438, 10594, true},
        {7, 1.4983071f, 14983, 6674, true},
        {12, 2.0f, 20000, 5000, true},
        {-12, 0.5f, 5000, 20000, true},
        {24, 4.0f, 40000, 2500, true},
        {-85, 0.0f, -1, 1356112, true},
        // Beyond this the stretcher's advance per splice would wrap in 32 bits.
        {-86, 0.0f, -1, 1436751, false},
        {159, 0.0f, -1, 1, true},
        {-159, 0.0f, 1, -1, false},
        {160, 0.0f, -1, 0, false},
        {-160, 0.0f, 0, -1, false},
    };
    for (const Case& c : cases) {
        const float factor = ShifterAccess::pitchFactorForSemitones(c.semitones);
        if (c.factor != 0.0f) {
            EXPECT_FLOAT_EQ(factor, c.factor) << c.semitones;
        }
        const auto ratios = ShifterAccess::ratiosFor(factor);
        if (c.rate >= 0) {
            EXPECT_EQ(ratios.rate, c.rate) << c.semitones;
        }
        if (c.tempo >= 0) {
            EXPECT_EQ(ratios.tempo, c.tempo) << c.semitones;
        }

        PitchShifter s(PitchShifter::Kernels::Plain);
        // A known pitch first, so that a refused setting can be told from one that changed
        // something: 14983 and 6674 must survive it.
        ASSERT_TRUE(s.setSemitoneShift(7));
        EXPECT_EQ(s.setSemitoneShift(c.semitones), c.accepted) << c.semitones;
        if (c.accepted) {
            EXPECT_EQ(s.pitchFactor(), factor);
            EXPECT_EQ(s.effectiveRate(), static_cast<uint32_t>(ratios.rate));
            EXPECT_EQ(s.effectiveTempo(), static_cast<uint32_t>(ratios.tempo));
            // The ratios must have reached the stages themselves, not just the shifter's own
            // record of them.
            EXPECT_EQ(ConverterAccess::rate(ShifterAccess::rateConverter(s)), s.effectiveRate());
            EXPECT_EQ(Access::tempo(s.stretcher()), s.effectiveTempo());
        } else {
            // Refused: the previous pitch and ratios stay in force.
            EXPECT_EQ(s.pitchFactor(), ShifterAccess::pitchFactorForSemitones(7));
            EXPECT_EQ(s.effectiveRate(), 14983u);
            EXPECT_EQ(s.effectiveTempo(), 6674u);
            EXPECT_EQ(Access::tempo(s.stretcher()), 6674u);
        }
    }
}

// Half an octave is a factor of 1.41421, hence rate 14142. Fourteen octaves are finite but still
// too far: 10000 / 16384 is below 1, so +14 leaves a tempo of 0 and -14 a rate of 0.
TEST(PitchShifter, OctaveShiftRefusesWhatCannotBeRepresented)
{
    PitchShifter s(PitchShifter::Kernels::Plain);
    EXPECT_TRUE(s.setOctaveShift(0.5f));
    const uint32_t rate = s.effectiveRate();
    EXPECT_EQ(rate, 14142u);
    for (float bad : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 14.0f, -14.0f}) {
        EXPECT_FALSE(s.setOctaveShift(bad)) << bad;
        EXPECT_EQ(s.effectiveRate(), rate);
    }
    for (int32_t bad : {INT32_MAX, INT32_MIN, 1000, -1000}) {
        EXPECT_FALSE(s.setSemitoneShift(bad)) << bad;
        EXPECT_EQ(s.effectiveRate(), rate);
    }
}

TEST(PitchShifter, SendsOnlyChangedRatios)
{
    PitchShifter s(PitchShifter::Kernels::Plain);
    // Construction sends both once, 10000 each, and sets two channels.
    EXPECT_EQ(ShifterAccess::ratesSent(s), 1u);
    EXPECT_EQ(ShifterAccess::temposSent(s), 1u);
    EXPECT_EQ(s.effectiveRate(), 10000u);
    EXPECT_EQ(s.effectiveTempo(), 10000u);
    EXPECT_EQ(s.channels(), 2);
    EXPECT_EQ(ConverterAccess::channels(ShifterAccess::rateConverter(s)), 2);
    EXPECT_EQ(Access::channels(s.stretcher()), 2);

    // The expected counts are running totals since construction, not the sends of one step.
    struct Step {
        int32_t semitones;
        uint32_t rates;
        uint32_t tempos;
    };
    // The first step sends nothing because 0 semitones equals the ratios sent at construction; the
    // repeated 12 and 0 also leave the totals alone.
    const Step steps[] = {{0, 1, 1}, {12, 2, 2}, {12, 2, 2}, {-12, 3, 3}, {0, 4, 4}, {0, 4, 4}};
    for (const Step& st : steps) {
        ASSERT_TRUE(s.setSemitoneShift(st.semitones));
        EXPECT_EQ(ShifterAccess::ratesSent(s), st.rates) << st.semitones;
        EXPECT_EQ(ShifterAccess::temposSent(s), st.tempos) << st.semitones;
    }
    ASSERT_TRUE(s.setSemitoneShift(12));
    EXPECT_EQ(ConverterAccess::rate(ShifterAccess::rateConverter(s)), 20000u);
    EXPECT_EQ(Access::tempo(s.stretcher()), 5000u);

    // The channel count goes to both stages; the sample rate sends the tempo again
    // but not the rate; the block size goes to the stretcher.
    s.setChannels(1);
    EXPECT_EQ(ConverterAccess::channels(ShifterAccess::rateConverter(s)), 1);
    EXPECT_EQ(Access::channels(s.stretcher()), 1);
    // Taken after the pitch and channel changes, so that the differences below come from
    // setSampleRate alone.
    const uint32_t rates = ShifterAccess::ratesSent(s);
    const uint32_t tempos = ShifterAccess::temposSent(s);
    EXPECT_TRUE(s.setSampleRate(44100));
    EXPECT_EQ(ShifterAccess::ratesSent(s), rates);
    EXPECT_EQ(ShifterAccess::temposSent(s), tempos + 1);
    s.setOutputBlockBytes(1024);
    // 1024 bytes are 512 frames only because the channel count is already 1; two channels would
    // make them 256.
    EXPECT_EQ(Access::blockFrames(s.stretcher()), 512u);
}

// Feeds the same noise to the shifter and to a stretcher on its own. Equal counts and samples in
// every block show that nothing in between alters the sound at 0 semitones.
TEST(PitchShifter, FreshEngineAtZeroGoesStraightToTheStretcher)
{
    PitchShifter s(PitchShifter::Kernels::Plain);
    configure(s, 0);
    // Given neither a rate nor a tempo: its defaults have to act like 44100 Hz and tempo 10000 for
    // the outputs to agree.
    auto bare = makeTempoStretcher(false);
    bare->setChannelCount(1);
    bare->setBlockBytes(2 * kBlock);
    std::vector<int16_t> a(kBlock + 32);
    std::vector<int16_t> b(kBlock + 32);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-20000, 20000);
    for (int k = 0; k < 40; ++k) {
        std::vector<int16_t> in(kBlock);
        for (auto& v : in) {
            v = static_cast<int16_t>(d(rng));
        }
        const uint32_t n = s.process(a.data(), in.data(), kBlock);
        ASSERT_EQ(n, bare->process(b.data(), in.data(), kBlock));
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin()));
    }
    // The converter's path was not taken at all: no work buffer was obtained and the converter
    // holds no frames.
    EXPECT_EQ(ShifterAccess::workCapacity(s), 0u);
    EXPECT_TRUE(ShifterAccess::rateConverter(s).isEmpty());
}

TEST(PitchShifter, WorkBufferSizes)
{
    struct Case {
        int32_t semitones;
        uint32_t samples;
    };
    // The sizes are the whole part of 512 x 10000 / rate, plus 32. At +1, 5120000 / 10594 = 483.3
    // gives 483 + 32 = 515; at -12, 5120000 / 5000 = 1024 gives 1056.
    const Case cases[] = {{1, 515}, {12, 288}, {-1, 574}, {-12, 1056}, {7, 373}};
    for (const Case& c : cases) {
        PitchShifter s(PitchShifter::Kernels::Plain);
        configure(s, c.semitones);
        // Setting the pitch obtains no buffer; the first process call does.
        EXPECT_EQ(ShifterAccess::workCapacity(s), 0u);
        std::vector<int16_t> out(kBlock);
        const auto in = sineBlock(440, 44100, 0, kBlock);
        // Repeated blocks of one size must neither grow the buffer nor change the limit given to
        // the converter.
        for (int k = 0; k < 3; ++k) {
            s.process(out.data(), in.data(), kBlock);
            EXPECT_EQ(ShifterAccess::workCapacity(s), c.samples) << c.semitones;
            EXPECT_EQ(ConverterAccess::workBufferBytes(ShifterAccess::rateConverter(s)), 2 * c.samples);
            EXPECT_EQ(ConverterAccess::outputLimit(ShifterAccess::rateConverter(s)), c.samples);
        }
    }
}

// Follows single frames through the change from the converter's path to the direct one. The frames
// still held in the converter must come out once, ahead of the new block, with nothing lost or
// repeated.
TEST(PitchShifter, FromPlusTwelveBackToZeroDrainsTheConverterOnce)
{
    PitchShifter s(PitchShifter::Kernels::Plain);
    configure(s, 12);
    std::vector<int16_t> out(kBlock);
    uint64_t t = 0;
    for (int k = 0; k < 3; ++k, t += kBlock) {
        s.process(out.data(), sineBlock(300, 44100, t, kBlock).data(), kBlock);
    }
    ASSERT_EQ(ShifterAccess::workCapacity(s), 288u);
    // At rate 20000 a block of 512 becomes 256 frames, but the first yields 15 fewer, hence 241.
    // The stretcher starts splicing only at 1234 + 3616 = 4850 frames, so its input simply piles
    // up and fixed offsets into it stay valid for the whole test.
    ASSERT_EQ(Access::inFrames(s.stretcher()), 241u + 256u + 256u);  // no splice yet
    // Copied now, because the next process call empties the converter.
    const std::vector<int16_t> held(ConverterAccess::heldSamples(ShifterAccess::rateConverter(s)),
        ConverterAccess::heldSamples(ShifterAccess::rateConverter(s)) + 32);

    ASSERT_TRUE(s.setSemitoneShift(0));
    EXPECT_EQ(s.effectiveRate(), 10000u);
    // Setting the pitch to 0 does not empty the converter; the frames wait for the next process
    // call.
    EXPECT_FALSE(ShifterAccess::rateConverter(s).isEmpty());
    const auto in = sineBlock(300, 44100, t, kBlock);
    s.process(out.data(), in.data(), kBlock);
    // 32 held frames and 512 new ones at rate 10000: 544 in all, or 1088 bytes.
    EXPECT_EQ(ShifterAccess::workCapacity(s), 544u);
    EXPECT_EQ(ConverterAccess::workBufferBytes(ShifterAccess::rateConverter(s)), 1088u);
    EXPECT_TRUE(ShifterAccess::rateConverter(s).isEmpty());
    ASSERT_EQ(Access::inFrames(s.stretcher()), 753u + 544u);
    const int16_t* stored = Access::inSamples(s.stretcher()) + 753;
    EXPECT_TRUE(std::equal(held.begin(), held.end(), stored)) << "the held frames come first";
    EXPECT_TRUE(std::equal(in.begin(), in.end(), stored + 32)) << "then all new frames";

    // Direct again: the next block reaches the stretcher unchanged.
    const auto next = sineBlock(300, 44100, t + kBlock, kBlock);
    s.process(out.data(), next.data(), kBlock);
    ASSERT_EQ(Access::inFrames(s.stretcher()), 1297u + 512u);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), Access::inSamples(s.stretcher()) + 1297));
    // The direct path leaves the work buffer as the drain left it.
    EXPECT_EQ(ShifterAccess::workCapacity(s), 544u);
}

TEST(PitchShifter, OtherSampleRatesGetTheirOwnInputRequirement)
{
    struct Case {
        int32_t sampleRate;
        int32_t semitones;
        uint32_t segment;
        uint32_t framesNeeded;
    };
    // framesNeeded = search + max(segment, fade + (segment - fade) x tempo / 10000).
    const Case cases[] = {{48000, -12, 3936, 1344 + 512 + 6848}, {48000, 12, 3936, 1344 + 3936},
        {22050, -12, 1808, 617 + 256 + 3104}, {44100, -12, 3616, 7954}};
    for (const Case& c : cases) {
        // Pitch first, rate after, as a caller changing devices would.
        PitchShifter s(PitchShifter::Kernels::Plain);
        ASSERT_TRUE(s.setSemitoneShift(c.semitones));
        ASSERT_TRUE(s.setSampleRate(c.sampleRate));
        EXPECT_EQ(Access::segmentFrames(s.stretcher()), c.segment);
        EXPECT_EQ(Access::framesNeeded(s.stretcher()), c.framesNeeded) << c.sampleRate;
    }
    PitchShifter s(PitchShifter::Kernels::Plain);
    for (int32_t bad : {0, -44100, 999, 1000001}) {
        EXPECT_FALSE(s.setSampleRate(bad)) << bad;
    }
    // A refused rate leaves the segment at its length for 44100 Hz.
    EXPECT_EQ(Access::segmentFrames(s.stretcher()), 3616u);

    // -60 semitones fit 44100 Hz (tempo 320000 x 3104) but not 1 MHz (x 81488): the
    // pitch falls back to none rather than leave a tempo the stretcher cannot take.
    ASSERT_TRUE(s.setSemitoneShift(-60));
    // 60 semitones are five octaves, so the tempo is 10000 x 32.
    EXPECT_EQ(s.effectiveTempo(), 320000u);
    // The call succeeds although it drops the pitch, so a caller that needs the shift has to look
    // at pitchFactor afterwards.
    ASSERT_TRUE(s.setSampleRate(1000000));
    EXPECT_EQ(s.pitchFactor(), 1.0f);
    EXPECT_EQ(s.effectiveRate(), 10000u);
    EXPECT_EQ(s.effectiveTempo(), 10000u);
    EXPECT_EQ(Access::tempo(s.stretcher()), 10000u);
    EXPECT_FALSE(s.setSemitoneShift(-60));
    // -28 is near the limit at 1 MHz: tempo 50396 x 81488 = 4106669248 still fits in 32 unsigned
    // bits, while -29 would pass 4294967296.
    EXPECT_TRUE(s.setSemitoneShift(-28));
}

TEST(PitchShifter, ChannelCountsOtherThanOneOrTwoAreRefused)
{
    PitchShifter s(PitchShifter::Kernels::Plain);
    // One channel differs from the two set at construction, so a refusal that went back to the
    // default would show.
    ASSERT_TRUE(s.setChannels(1));
    for (int bad : {0, 3, -1}) {
        EXPECT_FALSE(s.setChannels(bad));
        EXPECT_EQ(s.channels(), 1);
        EXPECT_EQ(ConverterAccess::channels(ShifterAccess::rateConverter(s)), 1);
        EXPECT_EQ(Access::channels(s.stretcher()), 1);
    }
}

TEST(PitchShifter, SineComesOutAtTheShiftedPitch)
{
    struct Case {
        int32_t sampleRate;
        int32_t semitones;
        double inHz;
        double outHz;
    };
    const Case cases[] = {{44100, 12, 440, 880}, {44100, -12, 440, 220}, {44100, 0, 440, 440},
        {44100, 7, 440, 440 * 1.4983071}, {48000, 12, 440, 880}};
    for (const Case& c : cases) {
        PitchShifter s;
        configure(s, c.semitones, c.sampleRate);
        const SineRun r = runSine(s, c.inHz, c.sampleRate, 120);
        // Makes sure the last 16384 samples lie in the second half of the output, away from the
        // start-up.
        ASSERT_GT(r.output.size(), 32768u);
        // A steady stretch well after the first output.
        const std::vector<int16_t> tail(r.output.end() - 16384, r.output.end());
        const double peak = peakFrequency(tail, c.sampleRate, 100, 2000);
        // Neighbouring semitones are about 6 % apart, so 1 % tells a wrong semitone from a right
        // one.
        EXPECT_NEAR(peak, c.outHz, c.outHz * 0.01) << c.semitones << " semitones at " << c.sampleRate;
    }
}

// A different tone in each channel makes swapped or mixed channels show up as a wrong peak. At +12
// the peaks are 880 and 660 Hz, at -12 they are 220 and 165 Hz.
TEST(PitchShifter, TwoChannelsKeepTheirOwnPitch)
{
    for (auto kernels : {PitchShifter::Kernels::Auto, PitchShifter::Kernels::Plain}) {
        for (int32_t semitones : {12, -12}) {
            PitchShifter s(kernels);
            s.setChannels(2);
            s.setSampleRate(44100);
            // Two channels of 16-bit samples take 4 bytes a frame, so this is again 512 frames.
            s.setOutputBlockBytes(4 * kBlock);
            ASSERT_TRUE(s.setSemitoneShift(semitones));
            std::vector<int16_t> left;
            std::vector<int16_t> right;
            std::vector<int16_t> in(2 * kBlock);
            std::vector<int16_t> out(2 * kBlock + 16, kGuard);
            for (uint32_t b = 0; b < 120; ++b) {
                const auto l = sineBlock(440, 44100, static_cast<uint64_t>(b) * kBlock, kBlock);
                const auto r = sineBlock(330, 44100, static_cast<uint64_t>(b) * kBlock, kBlock);
                for (uint32_t i = 0; i < kBlock; ++i) {
                    in[2 * i] = l[i];
                    in[2 * i + 1] = r[i];
                }
                const uint32_t n = s.process(out.data(), in.data(), kBlock);
                ASSERT_LE(n, kBlock);
                // process counts frames, but the buffer holds interleaved samples: 512 frames end
                // at index 1024. The guard is not refilled, so damage from an earlier block would
                // still be seen.
                ASSERT_EQ(out[2 * kBlock], kGuard);
                for (uint32_t i = 0; i < n; ++i) {
                    left.push_back(out[2 * i]);
                    right.push_back(out[2 * i + 1]);
                }
            }
            ASSERT_GT(left.size(), 16384u);
            const double factor = semitones > 0 ? 2.0 : 0.5;
            const std::vector<int16_t> lt(left.end() - 16384, left.end());
            const std::vector<int16_t> rt(right.end() - 16384, right.end());
            EXPECT_NEAR(peakFrequency(lt, 44100, 100, 1000), 440 * factor, 440 * factor * 0.01);
            EXPECT_NEAR(peakFrequency(rt, 44100, 100, 1000), 330 * factor, 330 * factor * 0.01);
        }
    }
}

TEST(PitchShifter, DurationIsKept)
{
    for (int32_t semitones : {-12, -5, 0, 3, 12, 24}) {
        PitchShifter s;
        configure(s, semitones);
        const uint32_t blocks = 800;
        const SineRun r = runSine(s, 440, 44100, blocks);
        // The backlog (input not yet played) settles after the stretcher's start-up: no
        // output until it holds framesNeeded converted frames, then output and input
        // balance with at most a splice and a few blocks in flight.
        const double factor = static_cast<double>(s.pitchFactor());
        // framesNeeded counts converted frames; times the factor it becomes input frames. At -12
        // that is 7954 x 0.5 + 2048 = 6025, at +24 it is 4850 x 4 + 2048 = 21448.
        const double startup = Access::framesNeeded(s.stretcher()) * factor + 4 * kBlock;
        int64_t in = 0;
        int64_t out = 0;
        int64_t lowest = INT64_MAX;
        int64_t highest = INT64_MIN;
        for (uint32_t b = 0; b < blocks; ++b) {
            in += kBlock;
            out += r.counts[b];
            ASSERT_LE(out, in);
            // The first 200 blocks, 102400 frames, are left out, well beyond the longest start-up
            // of these shifts.
            if (b >= blocks / 4) {
                lowest = std::min(lowest, in - out);
                highest = std::max(highest, in - out);
            }
        }
        EXPECT_LE(static_cast<double>(highest), startup) << semitones;
        // No drift: over 600 blocks (7 s) the backlog moves by less than one block, so
        // the pacing hands out exactly what comes in (a tempo error of 0.2 % would not fit).
        EXPECT_LE(highest - lowest, static_cast<int64_t>(kBlock)) << semitones;
    }
}

// Runs both kernel choices on the same tone and noise and requires equal counts and samples in
// each block. One differing splice would shift all that follows, so the first mismatch stops the
// test.
TEST(PitchShifter, FastKernelsGiveTheSameOneChannelOutput)
{
    for (int32_t semitones : {-12, -6, 6, 12, 1}) {
        PitchShifter fast(PitchShifter::Kernels::Auto);
        PitchShifter plain(PitchShifter::Kernels::Plain);
        EXPECT_FALSE(plain.fastKernels());
        configure(fast, semitones);
        configure(plain, semitones);
        std::mt19937 rng(static_cast<uint32_t>(semitones + 100));
        std::normal_distribution<double> noise(0.0, 3000.0);
        std::vector<int16_t> a(kBlock);
        std::vector<int16_t> b(kBlock);
        for (int k = 0; k < 150; ++k) {
            auto in = sineBlock(523.25, 44100, static_cast<uint64_t>(k) * kBlock, kBlock, 20000.0);
            for (auto& v : in) {
                // The noise can push a 20000 peak past 16 bits, and converting such a double to
                // int16_t is undefined, hence the clamp first.
                v = static_cast<int16_t>(std::clamp(v + noise(rng), -32768.0, 32767.0));
            }
            const uint32_t n = fast.process(a.data(), in.data(), kBlock);
            ASSERT_EQ(n, plain.process(b.data(), in.data(), kBlock)) << semitones << " block " << k;
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin())) << semitones << " block " << k;
        }
    }
}

// Two channels below the level where the fast filter's saturation could act:
// the output is the plain kernels' too, call by call (odd filter counts at
// lower pitches, stereo searches over quiet passages).
TEST(PitchShifter, FastKernelsGiveTheSameTwoChannelOutputBelowSaturation)
{
    for (int32_t semitones : {-1, -6, -12, -20, 1, 6, 12}) {
        PitchShifter fast(PitchShifter::Kernels::Auto);
        PitchShifter plain(PitchShifter::Kernels::Plain);
        for (PitchShifter* s : {&fast, &plain}) {
            configure(*s, semitones);
            s->setChannels(2);
        }
        std::mt19937 rng(static_cast<uint32_t>(semitones + 200));
        std::normal_distribution<double> noise(0.0, 2000.0);
        std::vector<int16_t> in(2 * kBlock);
        // The 1024-byte output block set by configure is 256 frames of two channels, which is 512
        // samples.
        std::vector<int16_t> a(kBlock);
        std::vector<int16_t> b(kBlock);
        for (int k = 0; k < 150; ++k) {
            // Loud blocks and near-silent ones, where the splice choice is narrow.
            const double level = k % 20 < 10 ? 6000.0 : 40.0;
            const auto left = sineBlock(523.25, 44100, static_cast<uint64_t>(k) * kBlock, kBlock, level);
            const auto right = sineBlock(330.0, 44100, static_cast<uint64_t>(k) * kBlock, kBlock, level);
            for (uint32_t i = 0; i < kBlock; ++i) {
                // The hiss follows the level, a deviation of 2000 in loud blocks and about 13 in
                // quiet ones. Added on the left and subtracted on the right, it keeps the channels
                // from being alike and cancels in their sum.
                const double hiss = noise(rng) * level / 6000.0;
                // Peaks of 6000 plus hiss often pass 10000; the limit keeps both channels below
                // the level where the fast filter could saturate.
                in[2 * i] = static_cast<int16_t>(std::clamp(left[i] + hiss, -10000.0, 10000.0));
                in[2 * i + 1] = static_cast<int16_t>(std::clamp(right[i] - hiss, -10000.0, 10000.0));
            }
            const uint32_t n = fast.process(a.data(), in.data(), kBlock);
            ASSERT_EQ(n, plain.process(b.data(), in.data(), kBlock)) << semitones << " block " << k;
            // n counts frames, so twice as many samples are compared.
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + 2 * n, b.begin())) << semitones << " block " << k;
        }
    }
}

// Only bounds are checked here, not sound. With two channels a call brings 512 frames but may
// return no more than 256, so the stretcher's backlog grows throughout the run as well.
TEST(PitchShifter, TwoChannelsAndExtremePitchesStayInBounds)
{
    struct Case {
        int channels;
        int32_t semitones;
        uint32_t blocks;
    };
    // -85 gets few blocks because each one swells: at rate 73 the work buffer takes 5120000 / 73 =
    // 70136, plus 32 frames. At +159 it is the reverse, with about one converted frame for every
    // 19 blocks.
    const Case cases[] = {{2, 7, 60}, {2, -12, 60}, {2, 12, 60}, {1, 47, 60}, {1, 60, 60}, {1, 159, 60}, {1, -85, 8}};
    for (const Case& c : cases) {
        for (auto kernels : {PitchShifter::Kernels::Auto, PitchShifter::Kernels::Plain}) {
            PitchShifter s(kernels);
            s.setChannels(c.channels);
            s.setSampleRate(44100);
            s.setOutputBlockBytes(1024);
            ASSERT_TRUE(s.setSemitoneShift(c.semitones));
            const uint32_t blockFrames = 1024u / (2u * static_cast<uint32_t>(c.channels));
            // The room follows the larger of 32 frames and the output block, as process may write
            // 32 frames whatever it returns. Here both channel counts come to 512 samples.
            const size_t room = static_cast<size_t>(std::max(32u, blockFrames)) * c.channels;
            std::vector<int16_t> out(room + 16, kGuard);
            // Long enough for 512 frames of either channel count; with two channels, neighbouring
            // samples of the tone go left and right. The same block is fed each time, since a jump
            // in phase does not matter to the bounds.
            const auto mono = sineBlock(440, 44100, 0, kBlock * c.channels);
            for (uint32_t k = 0; k < c.blocks; ++k) {
                const uint32_t n = s.process(out.data(), mono.data(), kBlock);
                ASSERT_LE(n, std::max(32u, blockFrames));
                ASSERT_EQ(out[room], kGuard);
            }
        }
    }
}

}  // namespace
}  // namespace pitch
