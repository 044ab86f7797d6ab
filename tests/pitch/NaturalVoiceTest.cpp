// The natural voice: its delay, pitch, formants, transients and robustness, on
// synthetic voices (a glottal pulse train through formant resonators).
#include "pitch/NaturalVoice.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pitch {
namespace {

constexpr int kRate = 44100;

struct Formant {
    double hz;
    double bandwidth;
};

// A voice at f0 Hz, gliding evenly in semitones to `f1` Hz where given: one
// pulse per period through two-pole resonators, scaled so that its peak is `peak`.
std::vector<double> voice(
    double f0, int rate, double seconds, const std::vector<Formant>& formants, double peak, double f1 = 0.0)
{
    const auto n = static_cast<std::size_t>(seconds * rate);
    const double glide = f1 > 0.0 ? std::log(f1 / f0) / static_cast<double>(n) : 0.0;
    std::vector<double> x(n, 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        phase += f0 * std::exp(glide * static_cast<double>(i)) / rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            x[i] = 1.0;
        }
    }
    for (const Formant& f : formants) {
        const double r = std::exp(-std::numbers::pi * f.bandwidth / rate);
        const double a1 = -2.0 * r * std::cos(2.0 * std::numbers::pi * f.hz / rate);
        const double a2 = r * r;
        double y1 = 0.0;
        double y2 = 0.0;
        for (double& v : x) {
            const double y = v - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    double top = 0.0;
    for (double v : x)
        top = std::max(top, std::abs(v));
    for (double& v : x)
        v *= peak / top;
    return x;
}

const std::vector<Formant> kVowel = {{800.0, 80.0}, {1200.0, 100.0}, {2500.0, 150.0}};

std::vector<std::int16_t> toSamples(const std::vector<double>& x)
{
    std::vector<std::int16_t> s(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        s[i] = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
    return s;
}

std::vector<std::int16_t> run(NaturalVoice& engine, const std::vector<std::int16_t>& in, std::size_t block = 512)
{
    std::vector<std::int16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); i += block) {
        const std::size_t n = std::min(block, in.size() - i);
        engine.process(in.data() + i, out.data() + i, n);
    }
    return out;
}

std::vector<std::int16_t> shifted(
    const std::vector<std::int16_t>& in, int semitones, int rate = kRate, std::size_t block = 512)
{
    NaturalVoice engine;
    EXPECT_TRUE(engine.setSampleRate(rate));
    EXPECT_TRUE(engine.setSemitoneShift(semitones));
    return run(engine, in, block);
}

// Normalised autocorrelation of x[from .. from + n) at the lags lo - 1 ... hi + 1.
std::vector<double> likeness(
    const std::vector<std::int16_t>& x, std::size_t from, std::size_t n, std::size_t lo, std::size_t hi)
{
    std::vector<double> r(hi + 2, 0.0);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double ab = 0.0;
        double aa = 0.0;
        double bb = 0.0;
        for (std::size_t i = from; i + lag < from + n; ++i) {
            ab += static_cast<double>(x[i]) * x[i + lag];
            aa += static_cast<double>(x[i]) * x[i];
            bb += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        r[lag] = aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
    }
    return r;
}

// The frequency of the peak of r at `lag`, refined by a parabola.
double peakHz(const std::vector<double>& r, std::size_t lag, int rate)
{
    const double denom = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
    const double shift = denom < 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / denom : 0.0;
    return rate / (static_cast<double>(lag) + shift);
}

// Fundamental of x[from .. from + n) from its normalised autocorrelation: the
// shortest lag nearly as good as the best one, refined by a parabola.
double pitchOf(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n, int rate)
{
    const auto lo = static_cast<std::size_t>(rate / 1200);
    const auto hi = static_cast<std::size_t>(rate / 35);
    const std::vector<double> r = likeness(x, from, n, lo, hi);
    double best = 0.0;
    for (std::size_t lag = lo; lag <= hi; ++lag)
        best = std::max(best, r[lag]);
    for (std::size_t lag = lo; lag <= hi; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] > r[lag + 1])
            return peakHz(r, lag, rate);
    }
    return 0.0;
}

// The frequency within a fifth of `hz` whose period x[from .. from + n) repeats
// best: where grains laid twice make a longer period compete, the one near the
// expected pitch tells how far off it is.
double pitchNear(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n, int rate, double hz)
{
    const auto lo = static_cast<std::size_t>(rate / (1.5 * hz));
    const auto hi = static_cast<std::size_t>(1.5 * rate / hz);
    const std::vector<double> r = likeness(x, from, n, lo, hi);
    std::size_t best = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag) {
        if (r[lag] > r[best])
            best = lag;
    }
    return peakHz(r, best, rate);
}

// Power-weighted mean frequency of x[from .. from + n) between lo and hi Hz:
// where the formants sit, whatever the harmonics' spacing.
double spectralCentroid(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n, double lo, double hi)
{
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = x[from + i] *
               (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
    double sum = 0.0;
    double weighted = 0.0;
    for (double f = lo; f <= hi; f += 5.0) {
        const double p = testsupport::goertzelPower(w.data(), n, f, kRate);
        sum += p;
        weighted += p * f;
    }
    return sum > 0.0 ? weighted / sum : 0.0;
}

TEST(NaturalVoice, SettingsOutsideTheRangeAreRefused)
{
    NaturalVoice engine;
    EXPECT_EQ(engine.sampleRate(), 44100);
    EXPECT_EQ(engine.semitoneShift(), 0);
    struct Case {
        int semitones;
        bool accepted;
    };
    for (const Case& c : {Case{-12, true}, Case{12, true}, Case{0, true}, Case{-13, false}, Case{13, false}}) {
        ASSERT_TRUE(engine.setSemitoneShift(5));
        EXPECT_EQ(engine.setSemitoneShift(c.semitones), c.accepted) << c.semitones;
        EXPECT_EQ(engine.semitoneShift(), c.accepted ? c.semitones : 5) << c.semitones;
    }
    for (int rate : {7999, 192001, 0, -44100}) {
        EXPECT_FALSE(engine.setSampleRate(rate)) << rate;
        EXPECT_EQ(engine.sampleRate(), 44100);
    }
}

// The delay is the same at every pitch and at most 20 ms at every rate.
TEST(NaturalVoice, ReportsAConstantDelayOfAtMost20Ms)
{
    for (int rate : {8000, 16000, 22050, 44100, 48000, 96000, 192000}) {
        NaturalVoice engine;
        ASSERT_TRUE(engine.setSampleRate(rate));
        const std::uint32_t delay = engine.latencyFrames();
        EXPECT_LE(delay, static_cast<std::uint32_t>(rate / 50)) << rate;
        EXPECT_GE(delay, static_cast<std::uint32_t>(rate / 100)) << rate;
        for (int s : {-12, -6, 6, 12}) {
            ASSERT_TRUE(engine.setSemitoneShift(s));
            EXPECT_EQ(engine.latencyFrames(), delay) << rate << " Hz, " << s << " semitones";
        }
    }
}

// Clicks over silence, hiss or a voice come out once each, at the reported
// delay: the grains must neither copy a click nor move it.
TEST(NaturalVoice, EachClickComesOutOnceAtTheDelay)
{
    enum class Context { Silence, Hiss, Voice };
    const std::size_t n = 2 * kRate;
    const std::size_t clickLength = kRate / 1000;
    const std::vector<std::size_t> clicks = {
        kRate / 2, kRate * 3 / 4 + 313, kRate + 1011, kRate * 5 / 4 + 77, kRate * 3 / 2 + 500};
    for (Context context : {Context::Silence, Context::Hiss, Context::Voice}) {
        std::vector<double> base(n, 0.0);
        std::uint32_t state = 99u;
        if (context == Context::Voice)
            base = voice(120.0, kRate, 2.0, kVowel, 4000.0);
        if (context == Context::Hiss) {
            for (double& v : base) {
                state = state * 1664525u + 1013904223u;
                v = (static_cast<double>(state >> 16) - 32768.0) * 0.05;
            }
        }
        std::vector<double> withClicks = base;
        for (std::size_t c : clicks) {
            for (std::size_t i = 0; i < clickLength; ++i) {
                state = state * 1664525u + 1013904223u;
                withClicks[c + i] += (state & 0x8000u) != 0 ? 30000.0 : -30000.0;
            }
        }
        for (int s : {-12, -6, 6, 12}) {
            const auto plain = shifted(toSamples(base), s);
            const auto clicked = shifted(toSamples(withClicks), s);
            // What the clicks changed, as the peak of each 1 ms frame. Around a click
            // the voice comes through the delay line unshifted for a few ms, which
            // changes the output by about the voice's level: a copy of the click
            // would stand above that.
            std::vector<double> change((n + clickLength - 1) / clickLength, 0.0);
            double top = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = std::abs(static_cast<double>(clicked[i]) - plain[i]);
                change[i / clickLength] = std::max(change[i / clickLength], d);
                top = std::max(top, d);
            }
            std::vector<std::size_t> bursts;
            for (std::size_t f = 0; f < change.size(); ++f) {
                if (change[f] > 0.4 * top && (f == 0 || change[f - 1] <= 0.4 * top))
                    bursts.push_back(f);
            }
            const auto where = ::testing::Message()
                               << "context " << static_cast<int>(context) << ", " << s << " semitones";
            ASSERT_EQ(bursts.size(), clicks.size()) << where;
            const double delay = NaturalVoice().latencyFrames();
            for (std::size_t k = 0; k < clicks.size(); ++k) {
                const double expected = (static_cast<double>(clicks[k]) + delay) / clickLength;
                EXPECT_NEAR(static_cast<double>(bursts[k]), expected, 1.0) << where << ", click " << k;
            }
        }
    }
}

// A voice comes out at the new pitch with its formants where they were: a
// rate-changing shifter would move the spectrum's centroid by the ratio.
TEST(NaturalVoice, ShiftsThePitchAndKeepsTheFormants)
{
    struct Case {
        double f0;
        int semitones;
    };
    const Case cases[] = {{100.0, -12}, {100.0, -6}, {100.0, 6}, {100.0, 12}, {220.0, -12}, {220.0, -6}, {220.0, 6},
        {220.0, 12}, {65.0, 6}, {480.0, 12}, {480.0, -12}};
    for (const Case& c : cases) {
        const auto in = toSamples(voice(c.f0, kRate, 1.5, kVowel, 10000.0));
        const auto out = shifted(in, c.semitones);
        const std::size_t from = kRate / 2;
        const std::size_t n = 16384;
        const double ratio = std::exp2(c.semitones / 12.0);
        const auto where = ::testing::Message() << c.f0 << " Hz, " << c.semitones << " semitones";
        EXPECT_NEAR(pitchOf(out, from, n, kRate) / (c.f0 * ratio), 1.0, 0.02) << where;
        const double before = spectralCentroid(in, from, n, 300.0, 3000.0);
        const double after = spectralCentroid(out, from, n, 300.0, 3000.0);
        EXPECT_NEAR(after / before, 1.0, 0.12) << where;
    }
}

// A voice falling or rising fast, as speech does at the end of a phrase: each
// stretch of output has the pitch of the input it stands for, shifted. Grains
// spaced by the period known when the one before was laid lag a period behind.
TEST(NaturalVoice, FollowsFastGlides)
{
    struct Case {
        double from;
        double to;
        int semitones;
    };
    const Case cases[] = {{100.0, 60.0, 6}, {100.0, 60.0, 12}, {60.0, 100.0, 6}, {150.0, 100.0, -6}, {220.0, 150.0, 6},
        {150.0, 220.0, 12}};
    for (const Case& c : cases) {
        const auto in = toSamples(voice(c.from, kRate, 0.5, kVowel, 10000.0, c.to));
        NaturalVoice engine;
        ASSERT_TRUE(engine.setSemitoneShift(c.semitones));
        const auto out = run(engine, in);
        const std::size_t delay = engine.latencyFrames();
        const double glide = std::log(c.to / c.from) / static_cast<double>(in.size());
        const double ratio = std::exp2(c.semitones / 12.0);
        const std::size_t n = kRate / 25;
        double worst = 0.0;
        for (std::size_t from = kRate / 10; from + n + delay <= in.size(); from += kRate / 100) {
            const double expected = c.from * std::exp(glide * static_cast<double>(from + n / 2)) * ratio;
            worst = std::max(worst, std::abs(pitchNear(out, from + delay, n, kRate, expected) / expected - 1.0));
        }
        EXPECT_LT(worst, 0.015) << c.from << " to " << c.to << " Hz, " << c.semitones << " semitones";
    }
}

// A vowel after the hiss of an aspirated consonant is shifted within one and a
// half of its periods (the delay lets the grains begin before the tracker is
// sure), while the hiss itself comes through the delay line untouched. A
// tracker whose window still holds the hiss takes two periods or more.
TEST(NaturalVoice, ShiftsAVoiceSoonAfterHiss)
{
    const std::size_t onset = kRate / 4;
    for (double f0 : {90.0, 140.0, 220.0}) {
        const auto vowel = voice(f0, kRate, 0.5, kVowel, 10000.0);
        std::vector<double> x(onset, 0.0);
        std::uint32_t state = 7u;
        for (double& v : x) {
            state = state * 1664525u + 1013904223u;
            v = (static_cast<double>(state >> 16) / 32768.0 - 1.0) * 6000.0;
        }
        x.insert(x.end(), vowel.begin(), vowel.end());
        const auto in = toSamples(x);
        NaturalVoice engine;
        ASSERT_TRUE(engine.setSemitoneShift(6));
        const auto out = run(engine, in);
        const std::size_t delay = engine.latencyFrames();
        std::size_t changed = out.size();
        for (std::size_t t = delay; t < out.size(); ++t) {
            if (std::abs(out[t] - in[t - delay]) > 500) {
                changed = t - delay;
                break;
            }
        }
        EXPECT_GE(changed, onset) << f0 << " Hz";
        EXPECT_LE(static_cast<double>(changed - onset) * f0 / kRate, 1.5) << f0 << " Hz";
    }
}

// A missing pulse, as at a stop's closure: a low voice falls silent for a period
// and goes on. It stays shifted: the tracker, with the gap in its window, must
// not restart the marks on a formant's ringing, nor leave the voice after the
// gap to the unshifted delay line.
TEST(NaturalVoice, KeepsShiftingThroughAMissingPulse)
{
    for (double f0 : {75.0, 90.0, 120.0}) {
        auto x = voice(f0, kRate, 0.8, kVowel, 10000.0);
        const auto gapStart = static_cast<std::size_t>(0.4 * kRate);
        const auto gap = static_cast<std::size_t>(kRate / f0);
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(gapStart),
            x.begin() + static_cast<std::ptrdiff_t>(gapStart + gap), 0.0);
        const auto in = toSamples(x);
        NaturalVoice engine;
        ASSERT_TRUE(engine.setSemitoneShift(6));
        const auto out = run(engine, in);
        const std::size_t delay = engine.latencyFrames();
        const std::size_t n = kRate / 50;
        const double expected = f0 * std::exp2(0.5);
        double worst = 0.0;
        for (std::size_t from = gapStart - kRate / 10; from < gapStart + gap + kRate / 10; from += kRate / 200) {
            if (from + n <= gapStart || from >= gapStart + gap)
                worst = std::max(worst, std::abs(pitchNear(out, from + delay, n, kRate, expected) / expected - 1.0));
        }
        EXPECT_LT(worst, 0.02) << f0 << " Hz";
    }
}

TEST(NaturalVoice, WorksAtOtherRates)
{
    for (int rate : {16000, 48000, 96000}) {
        const auto in = toSamples(voice(150.0, rate, 1.0, kVowel, 10000.0));
        const auto out = shifted(in, 6, rate);
        const auto from = static_cast<std::size_t>(rate / 2);
        EXPECT_NEAR(pitchOf(out, from, static_cast<std::size_t>(rate / 4), rate) / (150.0 * std::exp2(0.5)), 1.0, 0.02)
            << rate;
    }
}

// The live loop and file runs cut the input differently: the sound must not change.
TEST(NaturalVoice, OutputDoesNotDependOnTheBlockSize)
{
    auto x = voice(140.0, kRate, 1.2, kVowel, 9000.0);
    for (std::size_t i = kRate / 3; i < kRate / 3 + 40; ++i)
        x[i] += 20000.0;  // a click, so that the transient path is compared too
    for (std::size_t i = kRate * 3 / 4; i < x.size(); ++i)
        x[i] *= 0.1 * static_cast<double>((i * 7919u) % 13u);  // rough, partly voiced
    const auto in = toSamples(x);
    for (int s : {-12, 6}) {
        const auto reference = shifted(in, s, kRate, 512);
        for (std::size_t block : {1u, 7u, 64u, 441u, 4096u})
            EXPECT_EQ(shifted(in, s, kRate, block), reference) << s << " semitones, blocks of " << block;
    }
}

TEST(NaturalVoice, SilenceStaysSilent)
{
    const std::vector<std::int16_t> in(kRate, 0);
    for (int s : {-12, -1, 0, 7, 12}) {
        const auto out = shifted(in, s);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; })) << s;
    }
}

// No pitch shift: the input, delayed, sample for sample.
TEST(NaturalVoice, NoShiftIsAPlainDelay)
{
    const auto in = toSamples(voice(130.0, kRate, 1.0, kVowel, 12000.0));
    NaturalVoice engine;
    const auto out = run(engine, in);
    const std::size_t delay = engine.latencyFrames();
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], i < delay ? 0 : in[i - delay]) << i;
}

// Full-scale sound: no overflow. DC passes through the delay line untouched;
// at +12 the overlapping grains of a strong second harmonic add up beyond full
// scale, and saturate instead of wrapping around; a
// square wave and the highest frequency come out as sound, not silence (the
// grains of a square cancel each other in part at +12, as they should: a
// square has no even harmonics for the new spacing to sample).
TEST(NaturalVoice, FullScaleInputStaysInRange)
{
    enum class Expect { SameDc, Saturates, Sounds };
    struct Case {
        const char* name;
        Expect expect;
        std::vector<std::int16_t> in;
        std::vector<int> shifts = {-12, 12};
    };
    std::vector<Case> cases;
    cases.push_back({"positive DC", Expect::SameDc, std::vector<std::int16_t>(kRate, 32767)});
    cases.push_back({"negative DC", Expect::SameDc, std::vector<std::int16_t>(kRate, -32768)});
    std::vector<std::int16_t> loud(kRate);
    std::vector<std::int16_t> square(kRate);
    std::vector<std::int16_t> alternating(kRate);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 220) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
        alternating[i] = i % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
        const double w = 2.0 * std::numbers::pi * 150.0 * static_cast<double>(i) / kRate;
        loud[i] = static_cast<std::int16_t>(8000.0 * std::sin(w) + 24000.0 * std::sin(2.0 * w));
    }
    cases.push_back({"loud harmonic", Expect::Saturates, loud, {12}});
    cases.push_back({"100 Hz square", Expect::Sounds, square});
    cases.push_back({"alternating", Expect::Sounds, alternating});
    for (const Case& c : cases) {
        for (int s : c.shifts) {
            const auto out = shifted(c.in, s);
            const std::size_t from = kRate / 2;
            const auto where = ::testing::Message() << c.name << ", " << s << " semitones";
            double power = 0.0;
            int top = 0;
            std::size_t jumps = 0;
            for (std::size_t i = from; i < out.size(); ++i) {
                power += static_cast<double>(out[i]) * out[i];
                top = std::max(top, std::abs(static_cast<int>(out[i])));
                jumps += std::abs(static_cast<int>(out[i]) - out[i - 1]) > 40000 ? 1u : 0u;
            }
            switch (c.expect) {
            case Expect::SameDc:
                for (std::size_t i = from; i < out.size(); ++i)
                    ASSERT_EQ(out[i], c.in[0]) << where << ", frame " << i;
                break;
            case Expect::Saturates:
                EXPECT_GE(top, 32767) << where;
                EXPECT_EQ(jumps, 0u) << where;
                break;
            case Expect::Sounds:
                EXPECT_GT(std::sqrt(power / static_cast<double>(out.size() - from)), 0.1 * 32767.0) << where;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace pitch
