#include "pitch/LowPassFirMmx.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pitch {

namespace {

constexpr int32_t kShift = LowPassFir::kFractionBits;

int16_t saturate(int32_t v)
{
    if (v > 32767) {
        return 32767;
    }
    if (v < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// One two-channel output frame as the packed evaluation computes it: the plain
// sums (wrapping alike), saturated.
void saturatedStereoFrame(int16_t* out, const int16_t* x, const int16_t* taps, uint32_t n)
{
    uint32_t left = 0;
    uint32_t right = 0;
    for (uint32_t i = 0; i < n; ++i) {
        left += static_cast<uint32_t>(taps[i] * x[2 * i]);
        right += static_cast<uint32_t>(taps[i] * x[2 * i + 1]);
    }
    out[0] = saturate(static_cast<int32_t>(left) >> kShift);
    out[1] = saturate(static_cast<int32_t>(right) >> kShift);
}

}  // namespace

LowPassFirMmx::LowPassFirMmx(uint32_t length) : LowPassFir(length)
{
    // The base constructor's design ran before this object's table existed.
    buildPairedTaps();
}

void LowPassFirMmx::design()
{
    LowPassFir::design();
    buildPairedTaps();
}

void LowPassFirMmx::buildPairedTaps()
{
    const int16_t* t = taps().data();
    const uint32_t runs = tapCount() / 4;
    for (uint32_t r = 0; r < runs; ++r) {
        const int16_t* q = t + 4 * r;
        int16_t* p = pairedTaps_.data() + 8 * r;
        p[0] = q[0];
        p[1] = q[2];
        p[2] = q[0];
        p[3] = q[2];
        p[4] = q[1];
        p[5] = q[3];
        p[6] = q[1];
        p[7] = q[3];
    }
    for (uint32_t k = 0; k < tapCount() / 2; ++k) {
        monoPairs_[k] = static_cast<uint32_t>(static_cast<uint16_t>(t[2 * k])) |
                        static_cast<uint32_t>(static_cast<uint16_t>(t[2 * k + 1])) << 16;
    }
}

// Same sums as the plain form, wrapping the same way, so the low 16 bits agree exactly.
uint32_t LowPassFirMmx::filterMono(int16_t* out, const int16_t* in, uint32_t frames)
{
#if defined(__SSE2__)
    const uint32_t n = tapCount();
    if (frames <= n) {
        return 0;
    }
    const uint32_t count = frames - n;
    const uint32_t half = n / 2;
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        // Lane m of `even` collects output j + 2m, lane m of `odd` output j + 2m + 1:
        // one multiply-add applies taps 2k and 2k + 1 to a pair of neighbouring frames.
        __m128i even = _mm_setzero_si128();
        __m128i odd = _mm_setzero_si128();
        const int16_t* x = in + j;
        for (uint32_t k = 0; k < half; ++k) {
            const __m128i pair = _mm_set1_epi32(static_cast<int32_t>(monoPairs_[k]));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k + 1));
            even = _mm_add_epi32(even, _mm_madd_epi16(a, pair));
            odd = _mm_add_epi32(odd, _mm_madd_epi16(b, pair));
        }
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi32(even, odd), kShift);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi32(even, odd), kShift);
        // Keep the low 16 bits (sign-extended) so that the pack does not saturate.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(lo, hi));
    }
    if (j < count) {
        // The last few frames: the plain evaluation over the rest of the input.
        return j + LowPassFir::filterMono(out + j, in + j, frames - j);
    }
    return count;
#else
    return LowPassFir::filterMono(out, in, frames);
#endif
}

uint32_t LowPassFirMmx::filterStereo(int16_t* out, const int16_t* in, uint32_t frames)
{
    const uint32_t n = tapCount();
    if (frames <= n) {
        return 0;
    }
    const uint32_t count = frames - n;
    const uint32_t pairs = count / 2;
#if defined(__SSE2__)
    const uint32_t runs = n / 4;
    const int16_t* paired = pairedTaps_.data();
    for (uint32_t k = 0; k < pairs; ++k) {
        const int16_t* a = in + 4 * k;  // first input frame of output frame 2k
        __m128i sumA = _mm_setzero_si128();
        __m128i sumB = _mm_setzero_si128();
        for (uint32_t r = 0; r < runs; ++r) {
            const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(paired + 8 * r));
            // Frames f..f+3 as L0 R0 L1 R1 L2 R2 L3 R3 become L0 L2 R0 R2 L1 L3 R1 R3,
            // which meets t0 t2 t0 t2 t1 t3 t1 t3 in one multiply-add.
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r + 2));
            sumA = _mm_add_epi32(sumA, _mm_madd_epi16(_mm_unpacklo_epi16(va, _mm_srli_si128(va, 8)), t));
            sumB = _mm_add_epi32(sumB, _mm_madd_epi16(_mm_unpacklo_epi16(vb, _mm_srli_si128(vb, 8)), t));
        }
        // Lanes hold L(even taps), R(even), L(odd), R(odd): fold the halves together.
        sumA = _mm_add_epi32(sumA, _mm_srli_si128(sumA, 8));
        sumB = _mm_add_epi32(sumB, _mm_srli_si128(sumB, 8));
        __m128i both = _mm_unpacklo_epi64(sumA, sumB);
        both = _mm_srai_epi32(both, kShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * k), _mm_packs_epi32(both, both));
    }
#else
    for (uint32_t j = 0; j < 2 * pairs; ++j) {
        saturatedStereoFrame(out + 2 * j, in + 2 * j, taps().data(), n);
    }
#endif
    // An odd count ends with a frame of its own. Leaving it for the next call
    // would hold one frame more than the plain form: a rate change in between
    // would filter it with other taps, and the stages after would get other
    // counts per call.
    if (count % 2 != 0) {
        const uint32_t last = count - 1;
        saturatedStereoFrame(out + 2 * last, in + 2 * last, taps().data(), n);
    }
    return count;
}

}  // namespace pitch
