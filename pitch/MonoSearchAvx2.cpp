// Compiled with -mavx2; called only when the processor reports AVX2.
#include "pitch/StretchKernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include "pitch/MonoSearchKernel.h"

#include <immintrin.h>

namespace pitch {

namespace {

// Finds the best-matching offset of a one-channel reference, or lists the correlation at each
// offset, using sixteen 16-bit lanes per register. The struct supplies the vector primitives, and
// the two entry points hand it to shared templates that prepare the data, accumulate and fold. The
// 32-bit adds wrap, so the order of summing cannot change a total. An x86-64 build without AVX2
// defines the same entry points over the plain routines, so callers link either way.
struct Avx2Ops {
    using Reg = __m256i;
    // Below 32, so the scan takes its loop over four adjacent offsets.
    static constexpr uint32_t kRegisters = 16;
    static constexpr uint32_t kLanes = 16;

    static Reg zero() { return _mm256_setzero_si256(); }
    template <class T>
    static Reg load(const T* p)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    template <class T>
    static Reg loadu(const T* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Reg dot(Reg acc, Reg a, Reg b) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
    // With 9 fade bits, low parts 300 and 200 arrive as 300 << 7 = 38400 and 200, giving 7680000
    // >> 16 = 117, the floor of 60000 / 512. Operands above 32767 need the unsigned multiply.
    static Reg mulhiu(Reg a, Reg b) { return _mm256_mulhi_epu16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg widen16(Reg a) { return _mm256_madd_epi16(a, _mm256_set1_epi16(1)); }
    static uint32_t sum(Reg a)
    {
        __m128i x = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    }
    static void sum4(Reg a, Reg b, Reg c, Reg d, uint32_t* out)
    {
        // hadd stays inside each 128-bit half, so both halves hold partial sums of a, b, c, d in
        // that order; adding the halves completes them.
        const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
        const __m128i x = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    }
};

}  // namespace

uint32_t fullSearchMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    return packedSearchMono<Avx2Ops>(sloped, data, fadeFrames, fadeBits, searchFrames);
}

void correlationsMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    packedCorrelationsMono<Avx2Ops>(sloped, data, fadeFrames, fadeBits, count, out);
}

}  // namespace pitch

#elif defined(__x86_64__)

namespace pitch {

// Built without AVX2 support: the plain search stands in.
uint32_t fullSearchMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    return fullSearchMonoPlain(sloped, data, fadeFrames, fadeBits, searchFrames);
}

void correlationsMonoAvx2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    correlationsMonoPlain(sloped, data, fadeFrames, fadeBits, count, out);
}

}  // namespace pitch

#endif
