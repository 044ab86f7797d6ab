// Compiled with -msse2, which every x86-64 processor has.
#include "pitch/StretchKernels.h"

#if defined(__x86_64__)

#include "pitch/MonoSearchKernel.h"

#include <emmintrin.h>

namespace pitch {

namespace {

// Supplies the 128-bit operations that the packed kernel templates take as a parameter. Being in
// an unnamed namespace, it gives their instantiations internal linkage, so the linker cannot merge
// them with ones built under other flags.
struct Sse2Ops {
    using Reg = __m128i;
    // x86-64 has sixteen XMM registers.
    static constexpr uint32_t kRegisters = 16;
    // Counts 16-bit lanes; the 32-bit sums fill four.
    static constexpr uint32_t kLanes = 8;

    static Reg zero() { return _mm_setzero_si128(); }
    template <class T>
    static Reg load(const T* p)
    {
        // Faults unless p is 16-byte aligned.
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    template <class T>
    static Reg loadu(const T* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // Multiplies signed 16-bit pairs and adds neighbouring products, giving four 32-bit partial
    // sums that wrap on overflow.
    static Reg dot(Reg acc, Reg a, Reg b) { return _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }
    // Unsigned product shifted right by 16: 40000 * 32768 gives 20000.
    static Reg mulhiu(Reg a, Reg b) { return _mm_mulhi_epu16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
    static Reg add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
    // Multiplying by one leaves only the pairwise add: signed lanes 3 and -5 become one 32-bit -2.
    static Reg widen16(Reg a) { return _mm_madd_epi16(a, _mm_set1_epi16(1)); }
    static uint32_t sum(Reg x)
    {
        // Lanes 1, 2, 3, 4 become 4, 6, 4, 6 here, then 10 throughout.
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    }
    static void sum4(Reg a, Reg b, Reg c, Reg d, uint32_t* out)
    {
        // Transpose, then add the four columns.
        const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
        const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(ab0, cd0), _mm_unpackhi_epi64(ab0, cd0)),
            _mm_add_epi32(_mm_unpacklo_epi64(ab1, cd1), _mm_unpackhi_epi64(ab1, cd1)));
        // out[0] to out[3] receive the totals of a to d; out needs no alignment.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
    }
};

}  // namespace

uint32_t fullSearchMonoSse2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t searchFrames)
{
    return packedSearchMono<Sse2Ops>(sloped, data, fadeFrames, fadeBits, searchFrames);
}

void correlationsMonoSse2(
    const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits, uint32_t count, int32_t* out)
{
    packedCorrelationsMono<Sse2Ops>(sloped, data, fadeFrames, fadeBits, count, out);
}

}  // namespace pitch

#endif
