/*
 * Checks the dosfft transforms and their tables against small worked cases, a direct DFT and a
 * plain reference implementation. The unit keeps its size, tables and arrays as shared state:
 * initfft sets them up for one size, fft turns the shared samples into re and im, and the inverses
 * read invre and invim and write back into re and im. Each test therefore picks a size first,
 * fills the inputs, runs a transform and then reads re and im before the next call overwrites
 * them.
 */
#include "chorus/dosfft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/chorus/TestSignals.h"
#include "chorus/Voices.h"

namespace {

using chorus::kBlock;
using chorus::samples;

// Brackets each test with initfft(kBlock), because size and tables outlive a test. Without the
// call in TearDown, a test that ends on size -4 or 4096 would hand that state to whatever runs
// next.
class DosfftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dosfft::initfft(kBlock);
        std::fill(std::begin(samples), std::end(samples), std::uint8_t{0});
    }
    void TearDown() override { dosfft::initfft(kBlock); }
};

TEST_F(DosfftTest, HelpersFollowTheirBitRules)
{
    struct PowCase {
        std::int32_t n;
        bool power;
    };
    // The accepted range is narrower than the mathematical one: 1 and 65536 are powers of two, yet
    // both must give false.
    const PowCase powCases[] = {
        {-2, false},
        {0, false},
        {1, false},
        {2, true},
        {3, false},
        {4, true},
        {1000, false},
        {1024, true},
        {32768, true},
        {65536, false},
    };
    for (const auto& c : powCases) {
        EXPECT_EQ(dosfft::ispowerof2(c.n), c.power) << "n = " << c.n;
    }

    struct LogCase {
        std::int32_t n;
        std::int32_t log;
    };
    // The expected value is the position of the lowest set bit, not the rounded-down logarithm: 12
    // is 0b1100, so the answer is 2 and not 3. With no bit set, as for 0, the result is 16.
    const LogCase logCases[] = {
        {1, 0},
        {2, 1},
        {12, 2},
        {1024, 10},
        {32768, 15},
        {65536, 16},
        {0, 16},
    };
    for (const auto& c : logCases) {
        EXPECT_EQ(dosfft::log2of(c.n), c.log) << "n = " << c.n;
    }

    struct RevCase {
        std::int32_t i;
        std::int32_t bits;
        std::int32_t reversed;
    };
    // Only the low `bits` bits take part and higher ones are dropped: 0b110 with 2 bits keeps 0b10
    // and gives 0b01. With 0 bits nothing is left, so 5 gives 0.
    const RevCase revCases[] = {
        {1, 10, 512},
        {3, 3, 6},
        {0b1011, 4, 0b1101},
        {1023, 10, 1023},
        {5, 0, 0},
        {0b110, 2, 0b01},
    };
    for (const auto& c : revCases) {
        EXPECT_EQ(dosfft::reversebits(c.i, c.bits), c.reversed) << "i = " << c.i << ", bits = " << c.bits;
    }
}

TEST_F(DosfftTest, InitBuildsBitReversalAndTwiddleRows)
{
    dosfft::initfft(8);
    // Three bits are reversed for size 8: index 1 is 001 and becomes 100, or 4; index 3 is 011 and
    // becomes 110, or 6.
    const std::uint16_t expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dosfft::bitrev[i], expected[i]) << "i = " << i;
    }

    dosfft::initfft(1024);
    EXPECT_EQ(dosfft::fftsize, 1024);
    EXPECT_EQ(dosfft::halfsize, 512);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(dosfft::bitrev[i], dosfft::reversebits(i, 10));
    }
    EXPECT_EQ(dosfft::costab(1, 0), 1.0);
    EXPECT_EQ(dosfft::sintab(1, 0), 0.0);
    // Column 256 of row 512 is the angle pi / 2. It is reached through 256 recurrence steps that
    // each round, hence a tolerance here but exact equality for column 0.
    EXPECT_NEAR(dosfft::costab(512, 256), 0.0, 1e-12);
    EXPECT_NEAR(dosfft::sintab(512, 256), 1.0, 1e-12);

    // Every written cell must be exactly the rotation recurrence, and close to the
    // true cos / sin of pi k / c.
    for (int c = 1, d = 2; d <= 1024; c = d, d *= 2) {
        // As d is 2c, this angle equals pi / c, the step between neighbouring columns of row c.
        const double theta = 6.283185307179586 / d;
        const double a = 1.0 - std::cos(theta);
        const double b = std::sin(theta);
        double w = 1.0;
        double s = 0.0;
        for (int k = 0; k < c; ++k) {
            if (k > 0) {
                // Rotates (w, s) by theta, with a standing for 1 - cos(theta). The new s needs the
                // old w, so w is updated last. For c = 2, a and b are about 1, and (1, 0) moves to
                // about (0, 1).
                const double t = a * w + b * s;
                s = s - (a * s - b * w);
                w = w - t;
            }
            ASSERT_EQ(dosfft::costab(c, k), w) << "c = " << c << ", k = " << k;
            ASSERT_EQ(dosfft::sintab(c, k), s) << "c = " << c << ", k = " << k;
            ASSERT_NEAR(w, std::cos(std::numbers::pi * k / c), 1e-12);
            ASSERT_NEAR(s, std::sin(std::numbers::pi * k / c), 1e-12);
        }
    }

    // Cells outside the written rows and columns read zero.
    struct Cell {
        int c;
        int k;
    };
    // Size 1024 writes rows 1, 2, 4 up to 512, with columns 0 to c - 1. The cells cover rows that
    // are not powers of two, the column just past the end of row 512, rows used only by larger
    // sizes, and row indexes outside the table on both sides.
    const Cell zeroCells[] = {
        {0, 0}, {3, 0}, {512, 512}, {1024, 0}, {2048, 5}, {2048, 2048}, {100, 7}, {-1, 0}, {2049, 0}};
    for (const auto& cell : zeroCells) {
        EXPECT_EQ(dosfft::costab(cell.c, cell.k), 0.0) << cell.c << "," << cell.k;
        EXPECT_EQ(dosfft::sintab(cell.c, cell.k), 0.0) << cell.c << "," << cell.k;
    }
}

// Sizes without tables size the arrays but keep the tables of the last valid size,
// and the transforms then write zeros instead of indexing past them.
TEST_F(DosfftTest, SizeWithoutTablesLeavesTablesAndTransformsNothing)
{
    struct Case {
        std::int32_t n;
        std::size_t arraySize;
        std::int32_t half;
    };
    // 1000 is not a power of two, and 8192 is one but lies beyond the largest table size, 4096.
    // The half is n / 2 truncated toward zero, so 1 gives 0, and a negative size gives empty
    // arrays but keeps its sign in fftsize and halfsize.
    const Case cases[] = {{1000, 1000, 500}, {8192, 8192, 4096}, {1, 1, 0}, {0, 0, 0}, {-4, 0, -2}};

    // A copy is needed, since bitrev itself is what a wrong initfft call would overwrite.
    std::vector<std::uint16_t> bitrevBefore(dosfft::bitrev, dosfft::bitrev + 1024);
    const double cos512 = dosfft::costab(512, 100);
    const double sin512 = dosfft::sintab(512, 100);
    chorus::test::fillVoiceLike(samples, kBlock);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        dosfft::initfft(c.n);
        EXPECT_EQ(dosfft::fftsize, c.n);
        EXPECT_EQ(dosfft::halfsize, c.half);
        for (const auto* v : {&dosfft::re, &dosfft::im, &dosfft::invre, &dosfft::invim}) {
            ASSERT_EQ(v->size(), c.arraySize);
            EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](double x) { return x == 0.0; }));
        }
        EXPECT_TRUE(std::equal(bitrevBefore.begin(), bitrevBefore.end(), dosfft::bitrev));
        EXPECT_EQ(dosfft::costab(512, 100), cos512);
        EXPECT_EQ(dosfft::sintab(512, 100), sin512);

        // Nonzero inputs and a nonzero re make the check meaningful: zeros afterwards can only
        // have been written by the transform. re is refilled for each transform because the
        // previous one left it at zero.
        std::fill(dosfft::invre.begin(), dosfft::invre.end(), 7.0);
        for (auto transform : {dosfft::fft, dosfft::ifft, dosfft::ifftscaled}) {
            std::fill(dosfft::re.begin(), dosfft::re.end(), 3.0);
            transform();
            EXPECT_TRUE(std::all_of(dosfft::re.begin(), dosfft::re.end(), [](double x) { return x == 0.0; }));
        }
    }
}

TEST_F(DosfftTest, ConstantBlockHasOnlyTheMean)
{
    std::fill(std::begin(samples), std::end(samples), std::uint8_t{128});
    dosfft::fft();
    // 128 * 1024 = 131072. The comparison can be exact because bin 0 is built only from column 0
    // twiddles, exactly 1 and 0, so it is a plain sum of integers.
    EXPECT_EQ(dosfft::re[0], 131072.0);
    EXPECT_EQ(dosfft::im[0], 0.0);
    for (std::size_t m = 1; m < 1024; ++m) {
        ASSERT_NEAR(dosfft::re[m], 0.0, 1e-9) << "m = " << m;
        ASSERT_NEAR(dosfft::im[m], 0.0, 1e-9) << "m = " << m;
    }
}

// A unit impulse at index 1 shows the sign of the exponent: im[1] = +sin(2 pi / n).
TEST_F(DosfftTest, ImpulseAtOneHasPositiveExponent)
{
    // Relies on SetUp having cleared the other samples. The real part would be the same for either
    // exponent sign, so only im can tell them apart.
    samples[1] = 1;
    dosfft::fft();
    EXPECT_GT(dosfft::im[1], 0.0);
    for (std::size_t m = 0; m < 1024; ++m) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(m) / 1024.0;
        ASSERT_NEAR(dosfft::re[m], std::cos(angle), 1e-12) << "m = " << m;
        ASSERT_NEAR(dosfft::im[m], std::sin(angle), 1e-12) << "m = " << m;
    }
}

// Forward (positive exponent) and inverse (negative exponent, unscaled) against a
// direct DFT, for every size from the smallest to the largest the tables hold.
TEST_F(DosfftTest, TransformsMatchDirectDft)
{
    const std::int32_t sizes[] = {2, 4, 8, 64, 1024, 4096};
    chorus::test::fillVoiceLike(samples, kBlock, 99U);
    for (std::int32_t n : sizes) {
        SCOPED_TRACE(n);
        dosfft::initfft(n);
        const auto count = static_cast<std::size_t>(n);
        // The allowed error grows with the peak sample 255, the size and the log2(n) stages, times
        // a margin of 10. For n = 1024 that is about 2.6e-5.
        const double tolerance = 1e-12 * 255.0 * n * std::log2(n) * 10.0;

        std::vector<std::complex<double>> input(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Past the 1024-sample block the input counts as 0.
            input[i] = i < static_cast<std::size_t>(kBlock) ? samples[i] : 0.0;
        }
        const auto forward = chorus::test::directDft(input, +1);
        dosfft::fft();
        for (std::size_t m = 0; m < count; ++m) {
            ASSERT_NEAR(dosfft::re[m], forward[m].real(), tolerance) << "m = " << m;
            ASSERT_NEAR(dosfft::im[m], forward[m].imag(), tolerance) << "m = " << m;
        }

        std::vector<std::complex<double>> spectrum(count);
        for (std::size_t i = 0; i < count; ++i) {
            // These values are not the spectrum of a real signal, since invim[0] is 50, so the
            // inverse has a real imaginary part to check.
            dosfft::invre[i] = std::sin(0.37 * static_cast<double>(i)) * 100.0;
            dosfft::invim[i] = std::cos(0.11 * static_cast<double>(i * i)) * 50.0;
            spectrum[i] = {dosfft::invre[i], dosfft::invim[i]};
        }
        const auto inverse = chorus::test::directDft(spectrum, -1);
        dosfft::ifft();
        for (std::size_t j = 0; j < count; ++j) {
            ASSERT_NEAR(dosfft::re[j], inverse[j].real(), tolerance) << "j = " << j;
            ASSERT_NEAR(dosfft::im[j], inverse[j].imag(), tolerance) << "j = " << j;
        }
        // Runs from the same invre and invim as ifft above, so it also fails if ifft altered its
        // inputs.
        dosfft::ifftscaled();
        for (std::size_t j = 0; j < count; ++j) {
            ASSERT_NEAR(dosfft::re[j], inverse[j].real() / n, tolerance / n) << "j = " << j;
        }
    }
}

// The transforms written out plainly from their recurrences, with the tables indexed
// [c][k]: an optimised unit must give the same doubles, bit for bit.
struct Reference {
    std::int32_t n;
    // Rows are indexed directly by c, up to 2048 for size 4096. Only rows that are powers of two
    // below n are filled; the others stay empty and must not be read.
    std::vector<std::vector<double>> cosines, sines;
    std::vector<double> re, im;

    explicit Reference(std::int32_t size)
        : n(size), cosines(2049), sines(2049), re(static_cast<std::size_t>(size)), im(static_cast<std::size_t>(size))
    {
        for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
            const double theta = 6.283185307179586 / d;
            const double a = 1.0 - std::cos(theta);
            const double b = std::sin(theta);
            double w = 1.0;
            double s = 0.0;
            cosines[c].resize(static_cast<std::size_t>(c));
            sines[c].resize(static_cast<std::size_t>(c));
            cosines[c][0] = 1.0;
            sines[c][0] = 0.0;
            for (std::int32_t k = 1; k < c; ++k) {
                const double t = a * w + b * s;
                s = s - (a * s - b * w);
                w = w - t;
                sines[c][k] = s;
                cosines[c][k] = w;
            }
        }
    }

    std::size_t rev(std::int32_t i) const
    {
        // The bit count is log2(n), so n must be a power of two: for n = 16, index 1 lands at 8.
        return static_cast<std::size_t>(dosfft::reversebits(i, static_cast<std::int32_t>(std::log2(n))));
    }

    // Combines two elements in place. Both products are taken before any write, and q is written
    // before p because it needs the old p. With p = 3, q = 1 and a twiddle of 1, p becomes 4 and q
    // becomes 2.
    void butterfly(std::size_t p, std::size_t q, double wr, double wi)
    {
        const double tr = wr * re[q] - wi * im[q];
        const double ti = wr * im[q] + wi * re[q];
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] = re[p] + tr;
        im[p] = im[p] + ti;
    }

    // Scatters the input into bit-reversed order, then merges blocks of c elements into blocks of
    // 2c until one block is left. For n = 4 the pairs are (0,1) and (2,3), then (0,2) and (1,3).
    // It reads n bytes from x, so n must not exceed the sample block.
    void forward(const std::uint8_t* x)
    {
        for (std::int32_t i = 0; i < n; ++i) {
            re[rev(i)] = x[i];
            im[rev(i)] = 0.0;
        }
        for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
            for (std::int32_t j = 0; j < n; j += d) {
                for (std::int32_t k = 0; k < c; ++k) {
                    butterfly(static_cast<std::size_t>(j + k), static_cast<std::size_t>(j + k + c), cosines[c][k],
                        sines[c][k]);
                }
            }
        }
    }

    void inverseScaled(const std::vector<double>& xr, const std::vector<double>& xi)
    {
        for (std::int32_t i = 0; i < n; ++i) {
            re[rev(i)] = xr[static_cast<std::size_t>(i)];
            im[rev(i)] = xi[static_cast<std::size_t>(i)];
        }
        for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
            const double theta = -6.283185307179586 / d;
            const double h = std::sin(0.5 * theta);
            // Equals 1 - cos(theta) mathematically but can round differently, so the forward
            // tables cannot stand in for it when results are compared exactly.
            const double alpha = 2.0 * h * h;
            const double beta = std::sin(theta);
            for (std::int32_t j = 0; j < n; j += d) {
                // The twiddle restarts at 1 for every block, so rounding error does not carry over
                // from one block to the next.
                double wr = 1.0;
                double wi = 0.0;
                for (std::int32_t k = 0; k < c; ++k) {
                    butterfly(static_cast<std::size_t>(j + k), static_cast<std::size_t>(j + k + c), wr, wi);
                    const double t = alpha * wr + beta * wi;
                    wi = wi - (alpha * wi - beta * wr);
                    wr = wr - t;
                }
            }
        }
        for (std::size_t i = 0; i < re.size(); ++i) {
            re[i] = re[i] / n;
            im[i] = im[i] / n;
        }
    }
};

TEST_F(DosfftTest, TransformsFollowTheRecurrencesBitForBit)
{
    for (std::int32_t n : {2, 16, 1024}) {
        SCOPED_TRACE(n);
        dosfft::initfft(n);
        Reference ref(n);
        chorus::test::fillVoiceLike(samples, kBlock, 5U);
        dosfft::fft();
        ref.forward(samples);
        // Vector equality has no tolerance, so regrouping an expression in either implementation
        // can break it through the last bit alone.
        ASSERT_EQ(dosfft::re, ref.re);
        ASSERT_EQ(dosfft::im, ref.im);

        // Feed the forward result, nudged off symmetry, to the inverse.
        for (std::size_t i = 0; i < dosfft::re.size(); ++i) {
            // The spectrum of real samples mirrors around n / 2. For n = 1024 this adds 0.25 to
            // bin 1 but 255.75 to bin 1023, so the inverse gets a general complex input.
            dosfft::invre[i] = dosfft::re[i] + 0.25 * static_cast<double>(i);
            dosfft::invim[i] = dosfft::im[i];
        }
        dosfft::ifftscaled();
        ref.inverseScaled(dosfft::invre, dosfft::invim);
        ASSERT_EQ(dosfft::re, ref.re);
        ASSERT_EQ(dosfft::im, ref.im);
    }
}

TEST_F(DosfftTest, ScaledInverseOfForwardGivesTheSamplesBack)
{
    struct Case {
        const char* name;
        std::uint8_t first;
        std::uint8_t step;
    };
    // Full-scale extremes and a ramp, plus the voice-like block below.
    const Case cases[] = {{"zeros", 0, 0}, {"full", 255, 0}, {"ramp", 0, 1}, {"alternating", 0, 255}};
    auto check = [](const char* name) {
        SCOPED_TRACE(name);
        dosfft::fft();
        // The forward result must be copied across, because the inverse reads invre and invim and
        // overwrites re and im.
        std::copy(dosfft::re.begin(), dosfft::re.end(), dosfft::invre.begin());
        std::copy(dosfft::im.begin(), dosfft::im.end(), dosfft::invim.begin());
        dosfft::ifftscaled();
        for (std::size_t i = 0; i < 1024; ++i) {
            ASSERT_NEAR(dosfft::re[i], samples[i], 1e-9) << "i = " << i;
            ASSERT_NEAR(dosfft::im[i], 0.0, 1e-9) << "i = " << i;
            // Besides being close, each value must round back to the exact original byte.
            ASSERT_EQ(std::nearbyint(dosfft::re[i]), samples[i]);
        }
    };
    for (const auto& c : cases) {
        for (int i = 0; i < kBlock; ++i) {
            // The cast wraps modulo 256: step 1 runs 0 to 255 and starts over, while step 255 acts
            // as -1 and gives 0, 255, 254 and so on.
            samples[i] = static_cast<std::uint8_t>(c.first + c.step * i);
        }
        check(c.name);
    }
    chorus::test::fillVoiceLike(samples, kBlock);
    check("voice-like");
}

}  // namespace
