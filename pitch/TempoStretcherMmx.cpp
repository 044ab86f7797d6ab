#include "pitch/TempoStretcherMmx.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pitch {

#if defined(__SSE2__)

int32_t correlationStereoPacked(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits)
{
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(fadeBits));
    // Frame 0 is left out, as in the plain sum.
    __m128i keep = _mm_setr_epi32(0, -1, -1, -1);
    __m128i acc = _mm_setzero_si128();
    for (uint32_t f = 0; f < fadeFrames; f += 8) {
        const auto* s = reinterpret_cast<const __m128i*>(sloped + 2 * static_cast<size_t>(f));
        const auto* d = reinterpret_cast<const __m128i*>(data + 2 * static_cast<size_t>(f));
        // Frame sums of frames f..f+3 and f+4..f+7 (each wraps like pmaddwd), each
        // shifted on its own: a shift shared by two frames would round differently
        // and could choose another offset than the plain search.
        const __m128i a = _mm_sra_epi32(_mm_madd_epi16(_mm_loadu_si128(s), _mm_loadu_si128(d)), shift);
        const __m128i b = _mm_sra_epi32(_mm_madd_epi16(_mm_loadu_si128(s + 1), _mm_loadu_si128(d + 1)), shift);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_and_si128(a, keep), b));
        keep = _mm_set1_epi32(-1);
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}

void TempoStretcherMmx::crossFadeStereo(int16_t* dest, uint32_t offset)
{
    const int16_t* tail = fadeTail_.data();
    const int16_t* fresh = in_.block() + 2 * static_cast<size_t>(offset);
    const int n = fadeFrames_;
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(fadeBits_));
    // Weight pairs (n - i, i) for frames i, i + 1 and i + 2, i + 3, both channels.
    __m128i weightsLow = _mm_setr_epi16(static_cast<int16_t>(n), 0, static_cast<int16_t>(n), 0,
        static_cast<int16_t>(n - 1), 1, static_cast<int16_t>(n - 1), 1);
    __m128i weightsHigh = _mm_setr_epi16(static_cast<int16_t>(n - 2), 2, static_cast<int16_t>(n - 2), 2,
        static_cast<int16_t>(n - 3), 3, static_cast<int16_t>(n - 3), 3);
    const __m128i step = _mm_setr_epi16(-4, 4, -4, 4, -4, 4, -4, 4);
    for (int i = 0; i < n; i += 4) {
        const size_t at = 2 * static_cast<size_t>(i);
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + at));
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fresh + at));
        const __m128i low = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t, f), weightsLow), shift);
        const __m128i high = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t, f), weightsHigh), shift);
        // The weights add up to n, so the saturation never acts.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + at), _mm_packs_epi32(low, high));
        weightsLow = _mm_add_epi16(weightsLow, step);
        weightsHigh = _mm_add_epi16(weightsHigh, step);
    }
}

#else

int32_t correlationStereoPacked(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits)
{
    return correlationStereo(sloped, data, fadeFrames, fadeBits);
}

void TempoStretcherMmx::crossFadeStereo(int16_t* dest, uint32_t offset)
{
    TempoStretcher::crossFadeStereo(dest, offset);
}

#endif

uint32_t TempoStretcherMmx::searchStereo(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 2);
    return pitch::fullSearch(slopedTail_.data(), data, shape(), 2, correlationStereoPacked);
}

uint32_t TempoStretcherMmx::quickSearchStereo(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 2);
    return pitch::quickSearch(slopedTail_.data(), data, shape(), 2, correlationStereoPacked);
}

}  // namespace pitch
