#pragma once
// Building blocks of the stretcher's search and cross-fade kernels, and the
// interchangeable implementations of its one-channel full search.

#include "pitch/CpuFeatures.h"

#include <cstdint>

namespace pitch {

// Implementations of the one-channel full search. All return the same offset
// for every input; they differ only in speed.
enum class SearchVariant { Plain, Sse2, Avx2, AvxVnni, Avx512 };

// What a kernel needs to know of its stretcher.
struct KernelShape {
    uint32_t fadeFrames;    // n, frames of the reference
    uint32_t fadeBits;      // shift of every correlation term and of the cross-fade
    int slopeShift;         // shift of the sloped reference
    uint32_t searchFrames;  // candidate offsets 0 .. searchFrames - 1
};

// Full one-channel search over an already sloped reference: the offset j
// below `searchFrames` with the strictly greatest correlation (earliest wins;
// 0 when searchFrames is 0). Reads data frames 0 .. searchFrames + fadeFrames - 2.
using MonoSearchFn = uint32_t (*)(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);

uint32_t fullSearchMonoPlain(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);
// C(j) for every offset j below `count`, into out[j]; same results in all variants.
void correlationsMonoPlain(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out);
#if defined(__x86_64__)
void correlationsMonoSse2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out);
void correlationsMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out);
void correlationsMonoAvxVnni(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out);
void correlationsMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out);
uint32_t fullSearchMonoSse2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);
uint32_t fullSearchMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);
uint32_t fullSearchMonoAvxVnni(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);
uint32_t fullSearchMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames);
#endif

// True when this build and processor can run the variant.
bool searchVariantSupported(SearchVariant variant);
// The fastest variant that `features` can run.
SearchVariant fastestSearchVariant(const CpuFeatures& features);
// The fastest variant of usableFeatures(), decided once per process; Plain
// when VE_PLAIN_KERNELS asks for the plain kernels.
SearchVariant preferredSearchVariant();
// The implementation of a variant; the plain one when it is not supported.
MonoSearchFn monoSearchFunction(SearchVariant variant);

// Weights the reference for the search: sample x frame weight i(n - i),
// shifted right by slopeShift, kept as its low 16 bits (no saturation).
void slopeReference(int16_t* sloped, const int16_t* reference, uint32_t fadeFrames, int channels, int slopeShift);
// Correlations at one offset: the sum over frames 1 .. n-1 of each frame's
// product (two channels: the sum of both products, wrapping) shifted right by
// fadeBits; the total wraps in 32 bits.
int32_t correlationMono(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits);
int32_t correlationStereo(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits);

using CorrelationFn = int32_t (*)(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits);

// The full search at `channels` samples per frame with `correlation`: the
// offset below searchFrames with the strictly greatest correlation (earliest
// wins; 0 when searchFrames is 0). Cost is searchFrames correlations.
uint32_t fullSearch(
    const int16_t* sloped, const int16_t* data, const KernelShape& shape, int channels, CorrelationFn correlation);

// The coarse-to-fine search over quickSearchSteps, with `correlation` at
// `channels` samples per frame. At most 42 correlations at the defaults.
uint32_t quickSearch(
    const int16_t* sloped, const int16_t* data, const KernelShape& shape, int channels, CorrelationFn correlation);

// Linear cross-fade of n frames: (tail x (n - i) + fresh x i) >> fadeBits.
void crossFade(
    int16_t* dest, const int16_t* tail, const int16_t* fresh, uint32_t fadeFrames, uint32_t fadeBits, int channels);

// Rows of candidate offsets of the quick search, each ended by its first 0.
inline constexpr int kQuickSearchRows = 4;
inline constexpr int kQuickSearchColumns = 24;
extern const int32_t quickSearchSteps[kQuickSearchRows][kQuickSearchColumns];

}  // namespace pitch
