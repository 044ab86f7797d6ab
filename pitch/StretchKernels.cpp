/*
 * Scores how well the end of one segment matches places in new input, and blends the two at the
 * chosen place. The reference is weighted once by slopeReference, a search then runs a correlation
 * at candidate offsets and keeps the best, and crossFade makes the joint. The rest picks a
 * one-channel search by processor features, with the plain loops as fallback. Shifts and wraps
 * decide which offset wins, so the arithmetic must stay the same across the variants.
 */
#include "pitch/StretchKernels.h"

#include <cstddef>
#include <initializer_list>

namespace pitch {

// The first row scans coarsely from 124 in steps of 62; the others refine around the best so far
// by 25, 5 and 1. With a window of 1234 frames the first row stops after 1178, giving 18 + 3 x 8 =
// 42 correlations. Steps ascend because quickSearch leaves a row at the first position outside the
// window.
const int32_t quickSearchSteps[kQuickSearchRows][kQuickSearchColumns] = {
    {124, 186, 248, 310, 372, 434, 496, 558, 620, 682, 744, 806, 868, 930, 992, 1054, 1116, 1178, 1240, 1302, 1364,
        1426, 1488, 0},
    {-100, -75, -50, -25, 25, 50, 75, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-20, -15, -10, -5, 5, 10, 15, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-4, -3, -2, -1, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

void slopeReference(int16_t* sloped, const int16_t* reference, uint32_t fadeFrames, int channels, int slopeShift)
{
    const int32_t n = static_cast<int32_t>(fadeFrames);
    for (int32_t i = 0; i < n; ++i) {
        // Zero at frame 0, so the correlations can start at frame 1, and n * n / 4 in the middle.
        // For n = 512 that is 65536, and even -32768 times it still fits 32 bits; shifted by 15 it
        // doubles the sample, so 20000 becomes 40000 and is stored as -25536.
        const int32_t w = i * (n - i);
        for (int c = 0; c < channels; ++c) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c);
            // The weight peaks at 2^(slopeShift + 1): loud samples wrap here on purpose.
            sloped[at] = static_cast<int16_t>((reference[at] * w) >> slopeShift);
        }
    }
}

// Kept as a plain loop over 32-bit lanes so that the compiler vectorises it.
int32_t correlationMono(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits)
{
    // Unsigned, because the total may wrap and signed overflow would be undefined. Each term is
    // shifted before it is added: with fadeBits 9, two products of 300 give 0, not 1.
    uint32_t sum = 0;
    for (uint32_t k = 1; k < fadeFrames; ++k)
        sum += static_cast<uint32_t>((sloped[k] * data[k]) >> fadeBits);
    return static_cast<int32_t>(sum);
}

int32_t correlationStereo(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits)
{
    uint32_t sum = 0;
    for (uint32_t f = 1; f < fadeFrames; ++f) {
        // Two full-scale products add up to 2^31: the frame sum wraps.
        const uint32_t frame = static_cast<uint32_t>(sloped[2 * f] * data[2 * f]) +
                               static_cast<uint32_t>(sloped[2 * f + 1] * data[2 * f + 1]);
        // Back to signed before the shift, so that a negative frame sum keeps its sign.
        sum += static_cast<uint32_t>(static_cast<int32_t>(frame) >> fadeBits);
    }
    return static_cast<int32_t>(sum);
}

void correlationsMonoPlain(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    for (uint32_t j = 0; j < count; ++j)
        out[j] = correlationMono(sloped, data + j, fadeFrames, fadeBits);
}

uint32_t fullSearch(
    const int16_t* sloped, const int16_t* data, const KernelShape& shape, int channels, CorrelationFn correlation)
{
    uint32_t best = 0;
    // The lowest start value lets offset 0 win on silence, where each correlation is 0 and later
    // ties do not replace it.
    int32_t bestC = INT32_MIN;
    for (uint32_t j = 0; j < shape.searchFrames; ++j) {
        const int32_t c = correlation(
            sloped, data + static_cast<size_t>(j) * static_cast<size_t>(channels), shape.fadeFrames, shape.fadeBits);
        if (c > bestC) {
            best = j;
            bestC = c;
        }
    }
    return best;
}

uint32_t fullSearchMonoPlain(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    // The slope shift plays no part in a search over an already sloped reference.
    return fullSearch(sloped, data, KernelShape{fadeFrames, fadeBits, 0, searchFrames}, 1, correlationMono);
}

uint32_t quickSearch(
    const int16_t* sloped, const int16_t* data, const KernelShape& shape, int channels, CorrelationFn correlation)
{
    uint32_t best = 0;
    int32_t bestC = INT32_MIN;
    uint32_t base = 0;
    for (const auto& row : quickSearchSteps) {
        for (int32_t step : row) {
            if (step == 0)
                break;
            // A negative position reads as a huge unsigned one and ends the row.
            const uint32_t pos = base + static_cast<uint32_t>(step);
            // At base 0 the step -100 becomes 4294967196, so the row ends there and its positive
            // steps go untried.
            if (pos >= shape.searchFrames)
                break;
            const int32_t c = correlation(sloped, data + static_cast<size_t>(pos) * static_cast<size_t>(channels),
                shape.fadeFrames, shape.fadeBits);
            if (c > bestC) {
                best = pos;
                bestC = c;
            }
        }
        // Moved only after the row, so that its steps share one centre. A search may go 620, then
        // +50, -10 and +3 to end at 663; a row that beats nothing leaves the centre alone.
        base = best;
    }
    return best;
}

void crossFade(
    int16_t* dest, const int16_t* tail, const int16_t* fresh, uint32_t fadeFrames, uint32_t fadeBits, int channels)
{
    const int32_t n = static_cast<int32_t>(fadeFrames);
    for (int32_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c);
            // The weights add up to n, so n must be 1 << fadeBits for the shift to restore the
            // level. With n = 512 and i = 128, tail 1000 and fresh 200 give (384000 + 25600) >> 9
            // = 800. Frame 0 is pure tail.
            dest[at] = static_cast<int16_t>((tail[at] * (n - i) + fresh[at] * i) >> fadeBits);
        }
    }
}

namespace {

bool searchVariantRuns(SearchVariant variant, const CpuFeatures& features)
{
    switch (variant) {
    case SearchVariant::Plain:
        return true;
    case SearchVariant::Sse2:
        return features.sse2;
    case SearchVariant::Avx2:
        return features.avx2;
    case SearchVariant::AvxVnni:
        return features.avx2 && features.avxVnni;
    case SearchVariant::Avx512:
        return features.avx512bw;
    }
    return false;
}

}  // namespace

bool searchVariantSupported(SearchVariant variant)
{
    return searchVariantRuns(variant, processorFeatures());
}

SearchVariant fastestSearchVariant(const CpuFeatures& features)
{
    // Ordered by preference: the first variant that can run is taken.
    for (SearchVariant v : {SearchVariant::Avx512, SearchVariant::AvxVnni, SearchVariant::Avx2, SearchVariant::Sse2}) {
        if (searchVariantRuns(v, features))
            return v;
    }
    return SearchVariant::Plain;
}

SearchVariant preferredSearchVariant()
{
    static const SearchVariant chosen = fastestSearchVariant(usableFeatures());
    return chosen;
}

MonoSearchFn monoSearchFunction(SearchVariant variant)
{
    // Tested against processorFeatures(), while the default choice goes by usableFeatures().
    if (!searchVariantSupported(variant))
        return fullSearchMonoPlain;
    switch (variant) {
#if defined(__x86_64__)
    case SearchVariant::Sse2:
        return fullSearchMonoSse2;
    case SearchVariant::Avx2:
        return fullSearchMonoAvx2;
    case SearchVariant::AvxVnni:
        return fullSearchMonoAvxVnni;
    case SearchVariant::Avx512:
        return fullSearchMonoAvx512;
#endif
    default:
        return fullSearchMonoPlain;
    }
}

}  // namespace pitch
