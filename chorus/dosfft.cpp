/*
 * Computes forward and inverse transforms on shared arrays, one size at a time. initfft sets the
 * size, the arrays, the bit-reversal table and the twiddle rows, and must have accepted the size
 * before fft or ifft give anything but zeros. Both load their input in bit-reversed order into re
 * and im, then combine it there stage by stage with butterfly. They share that result pair, so a
 * caller that needs the forward spectrum after an inverse must copy it first.
 */
#include "chorus/dosfft.h"

#include <algorithm>
#include <cmath>

#include "chorus/Voices.h"

namespace dosfft {

std::int32_t fftsize = 0;
std::int32_t halfsize = 0;
std::vector<double> re, im, invre, invim;
std::uint16_t bitrev[kMaxSize];

namespace {

// The written rows of the 2049 x 2049 twiddle tables, packed: row c (a power of two)
// starts at c - 1, because the rows before it hold 1 + 2 + ... + c/2 = c - 1 values.
constexpr std::int32_t kPackedSize = kMaxSize - 1;
double costabPacked[kPackedSize];
double sintabPacked[kPackedSize];

constexpr std::int32_t kTableBound = 2049;
constexpr double kTwoPi = 6.283185307179586;

// Size the tables were last built for; 0 when never. The transforms run only when it
// equals fftsize, so a size without tables cannot index past bitrev's entries.
std::int32_t builtsize = 0;

bool tablesMatch()
{
    // If initfft(1000) follows initfft(1024), builtsize stays 1024 while fftsize is 1000, so the
    // old tables are not used.
    return builtsize != 0 && builtsize == fftsize;
}

// One radix-2 step on points p and q with twiddle (wr, wi). The order of the
// operations is part of the result: keep it.
inline void butterfly(double* r, double* m, std::int32_t p, std::int32_t q, double wr, double wi)
{
    // Both products are taken before anything is written, and q is written before p because it
    // needs the old p.
    const double tr = wr * r[q] - wi * m[q];
    const double ti = wr * m[q] + wi * r[q];
    r[q] = r[p] - tr;
    m[q] = m[p] - ti;
    r[p] = r[p] + tr;
    m[p] = m[p] + ti;
}

void clearResult()
{
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
}

double readPacked(const double* packed, std::int32_t c, std::int32_t k)
{
    if (c < 1 || c >= kTableBound || k < 0 || k >= c || (c & (c - 1)) != 0) {
        return 0.0;
    }
    // Row 4 starts at index 3, so c = 4, k = 3 reads index 6.
    return packed[c - 1 + k];
}

}  // namespace

double costab(std::int32_t c, std::int32_t k)
{
    return readPacked(costabPacked, c, k);
}
double sintab(std::int32_t c, std::int32_t k)
{
    return readPacked(sintabPacked, c, k);
}

bool ispowerof2(std::int32_t n)
{
    return n >= 2 && n <= 32768 && (n & (n - 1)) == 0;
}

std::int32_t log2of(std::int32_t n)
{
    // Unsigned, so that the shifts are well defined for a negative n too. For a power of two the
    // lowest set bit is the logarithm: 1024 gives 10.
    const auto bits = static_cast<std::uint32_t>(n);
    for (std::int32_t i = 0; i < 16; ++i) {
        if ((bits >> i) & 1U) {
            return i;
        }
    }
    return 16;
}

std::int32_t reversebits(std::int32_t i, std::int32_t bits)
{
    auto rest = static_cast<std::uint32_t>(i);
    std::uint32_t result = 0;
    for (std::int32_t b = 0; b < bits; ++b) {
        // The lowest bit of rest goes in from the right: i = 3 with 3 bits builds 1, 3, then 6.
        result = (result << 1) | (rest & 1U);
        rest >>= 1;
    }
    return static_cast<std::int32_t>(result);
}

void initfft(std::int32_t n)
{
    fftsize = n;
    halfsize = n / 2;
    const auto size = static_cast<std::size_t>(n > 0 ? n : 0);
    invre.assign(size, 0.0);
    re.assign(size, 0.0);
    im.assign(size, 0.0);
    invim.assign(size, 0.0);

    // Sizes 8192 .. 32768 pass ispowerof2 but have no room in the tables.
    if (!ispowerof2(n) || n > kMaxSize) {
        return;
    }
    const std::int32_t bits = log2of(n);
    for (std::int32_t i = 0; i < n; ++i) {
        bitrev[i] = static_cast<std::uint16_t>(reversebits(i, bits));
    }
    for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
        const double theta = kTwoPi / d;
        const double a = 1.0 - std::cos(theta);
        const double b = std::sin(theta);
        double* cosrow = costabPacked + (c - 1);
        double* sinrow = sintabPacked + (c - 1);
        double w = 1.0;
        double s = 0.0;
        cosrow[0] = 1.0;
        sinrow[0] = 0.0;
        for (std::int32_t k = 1; k < c; ++k) {
            // Rotates (w, s) by theta, with a = 1 - cos and b = sin. t needs the old s, and the
            // new s needs the old w, so w changes last. For d = 4, a and b are about 1 and the
            // step leads from (1, 0) to about (0, 1).
            const double t = a * w + b * s;
            s = s - (a * s - b * w);
            w = w - t;
            sinrow[k] = s;
            cosrow[k] = w;
        }
    }
    builtsize = n;
}

void fft()
{
    if (!tablesMatch()) {
        clearResult();
        return;
    }
    const std::int32_t n = fftsize;
    double* const r = re.data();
    double* const m = im.data();
    for (std::int32_t i = 0; i < n; ++i) {
        // samples holds kBlock values, so the test keeps a larger transform from reading past
        // them. The load fills all n slots, so earlier results need no clearing.
        r[bitrev[i]] = i < chorus::kBlock ? static_cast<double>(chorus::samples[i]) : 0.0;
        m[bitrev[i]] = 0.0;
    }
    // A stage joins pairs of c-point transforms into d-point ones; n = 1024 takes ten stages, c =
    // 1 to 512.
    for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
        const double* const cosrow = costabPacked + (c - 1);
        const double* const sinrow = sintabPacked + (c - 1);
        for (std::int32_t j = 0; j < n; j += d) {
            for (std::int32_t k = 0; k < c; ++k) {
                butterfly(r, m, j + k, j + k + c, cosrow[k], sinrow[k]);
            }
        }
    }
}

void ifft()
{
    if (!tablesMatch()) {
        clearResult();
        return;
    }
    const std::int32_t n = fftsize;
    double* const r = re.data();
    double* const m = im.data();
    for (std::int32_t i = 0; i < n; ++i) {
        r[bitrev[i]] = invre[static_cast<std::size_t>(i)];
        m[bitrev[i]] = invim[static_cast<std::size_t>(i)];
    }
    for (std::int32_t c = 1, d = 2; d <= n; c = d, d *= 2) {
        // The negative angle gives the opposite exponent to fft. alpha equals 1 - cos(theta), in a
        // form that keeps its precision when theta is small.
        const double theta = -kTwoPi / d;
        const double h = std::sin(0.5 * theta);
        const double alpha = 2.0 * h * h;
        const double beta = std::sin(theta);
        for (std::int32_t j = 0; j < n; j += d) {
            double wr = 1.0;
            double wi = 0.0;
            for (std::int32_t k = 0; k < c; ++k) {
                butterfly(r, m, j + k, j + k + c, wr, wi);
                // Same order as in initfft: wr changes last, because wi still needs its old value.
                const double t = alpha * wr + beta * wi;
                wi = wi - (alpha * wi - beta * wr);
                wr = wr - t;
            }
        }
    }
}

void ifftscaled()
{
    ifft();
    const std::int32_t n = fftsize;
    // A constant block of 100 has 102400 in bin 0; ifft spreads that to each slot, and dividing by
    // 1024 brings back 100. For n of 0 or less the loop does not run, so nothing is divided by
    // zero.
    for (std::int32_t i = 0; i < n; ++i) {
        re[static_cast<std::size_t>(i)] = re[static_cast<std::size_t>(i)] / n;
        im[static_cast<std::size_t>(i)] = im[static_cast<std::size_t>(i)] / n;
    }
}

}  // namespace dosfft
