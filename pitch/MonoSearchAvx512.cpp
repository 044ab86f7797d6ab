// Compiled with -mavx512bw; called only when the processor reports AVX-512BW.
#include "pitch/StretchKernels.h"

#if defined(__x86_64__) && defined(__AVX512BW__)

#include "pitch/MonoSearchKernel.h"

// GCC 12 takes the undefined pass-through operands inside the AVX-512
// intrinsics for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

namespace pitch {

namespace {

// Supplies 512-bit operations to the shared one-channel scan, thirty-two 16-bit lanes per
// register, behind two entry points: one returns the best offset, the other writes out the
// correlations. In the grouped loop, four running totals stay in registers while loaded data
// vectors pass from one offset to the next, and sum4 then reduces the totals. x86-64 builds
// lacking AVX-512BW back the same entry points with the plain routines.
struct Avx512Ops {
    using Reg = __m512i;
    // Selects the scan's groups of 4 * 32 = 128 offsets. Of 300 offsets, two groups cover 256 and
    // the other 44 go singly through sum.
    static constexpr uint32_t kRegisters = 32;
    static constexpr uint32_t kLanes = 32;

    static Reg zero() { return _mm512_setzero_si512(); }
    template <class T>
    static Reg load(const T* p)
    {
        return _mm512_load_si512(p);
    }
    template <class T>
    static Reg loadu(const T* p)
    {
        return _mm512_loadu_si512(p);
    }
    static Reg dot(Reg acc, Reg a, Reg b) { return _mm512_add_epi32(acc, _mm512_madd_epi16(a, b)); }
    static Reg mulhiu(Reg a, Reg b) { return _mm512_mulhi_epu16(a, b); }
    static Reg add16(Reg a, Reg b) { return _mm512_add_epi16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm512_add_epi32(a, b); }
    // The multiply is signed, so lanes must not pass 32767. The scan folds in time: with 9 fade
    // bits a step adds at most 511, and 64 steps stay within 32704.
    static Reg widen16(Reg a) { return _mm512_madd_epi16(a, _mm512_set1_epi16(1)); }
    // The library's reduction adds in signed scalars, which may overflow; the
    // vector adds wrap.
    static uint32_t sum(Reg a)
    {
        const __m256i y = _mm256_add_epi32(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1));
        __m128i x = _mm_add_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    }
    static void sum4(Reg a, Reg b, Reg c, Reg d, uint32_t* out)
    {
        out[0] = sum(a);
        out[1] = sum(b);
        out[2] = sum(c);
        out[3] = sum(d);
    }
};

}  // namespace

uint32_t fullSearchMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    // Only a strictly larger correlation replaces the best, so ties keep the earliest offset; zero
    // searchFrames gives 0.
    return packedSearchMono<Avx512Ops>(sloped, data, fadeFrames, fadeBits, searchFrames);
}

void correlationsMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    packedCorrelationsMono<Avx512Ops>(sloped, data, fadeFrames, fadeBits, count, out);
}

}  // namespace pitch

#elif defined(__x86_64__)

namespace pitch {

// Built without AVX-512BW support: the plain search stands in.
uint32_t fullSearchMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    return fullSearchMonoPlain(sloped, data, fadeFrames, fadeBits, searchFrames);
}

void correlationsMonoAvx512(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    correlationsMonoPlain(sloped, data, fadeFrames, fadeBits, count, out);
}

}  // namespace pitch

#endif
