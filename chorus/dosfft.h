#pragma once
// Radix-2 decimation-in-time complex FFT of harmonette, with a bit-reversed load.
//
// All state is unit-level, as the rest of the chorus core expects: one transform size
// at a time, shared result arrays, no object. Not thread-safe and not reentrant: every
// call comes from the window's thread. initfft() allocates; the transforms never do.

#include <cstdint>
#include <vector>

namespace dosfft {

/// Largest size the twiddle and bit-reversal tables have room for.
inline constexpr std::int32_t kMaxSize = 4096;

/// Transform size n set by initfft (1024 in harmonette), and n / 2 (truncating).
extern std::int32_t fftsize, halfsize;
/// Result of every transform, forward or inverse: n doubles each.
extern std::vector<double> re, im;
/// Input of the inverse transform: n doubles each, filled by the caller.
extern std::vector<double> invre, invim;
/// bitrev[i] is i with its log2(n) low bits reversed, for i = 0 .. n-1.
extern std::uint16_t bitrev[kMaxSize];

/// Twiddle tables of the forward transform, read as a 2049 x 2049 table: row c
/// (1, 2, 4, ..., n/2) holds cos(pi k / c) and sin(pi k / c) in columns 0 .. c-1, as
/// built by initfft's rotation recurrence. Cells never written read 0, and so do
/// indices outside 0 .. 2048. Only the power-of-two rows are stored (4095 doubles each).
double costab(std::int32_t c, std::int32_t k);
double sintab(std::int32_t c, std::int32_t k);

/// Sets the size to n and sizes the four arrays to n zeros. For n a power of two from
/// 2 to kMaxSize it also builds bitrev and the twiddle tables; any other n leaves the
/// tables as they were, and the transforms then produce zeros until a valid initfft.
void initfft(std::int32_t n);

/// Forward transform of chorus::samples[0 .. n-1] (unsigned 8-bit values) into re/im,
/// unscaled, with a positive exponent: X[m] = sum_j x[j] e^(+2 pi i j m / n).
/// Samples beyond the 1024-byte block count as 0.
void fft();
/// Inverse transform of invre/invim into re/im, unscaled (n times the inverse of fft).
void ifft();
/// ifft() followed by division of re and im by n.
void ifftscaled();

/// True exactly for 2, 4, 8, ..., 32768.
bool ispowerof2(std::int32_t n);
/// Index of the lowest set bit of n among bits 0 .. 16; 16 when none of those is set.
std::int32_t log2of(std::int32_t n);
/// The low `bits` bits of i in reverse order.
std::int32_t reversebits(std::int32_t i, std::int32_t bits);

}  // namespace dosfft
