#pragma once
// The packed one-channel full search, written once over a small set of vector
// operations. Included only by the MonoSearch*.cpp files, each compiled for
// its own instruction set; everything here has internal linkage
// so that no code built for one set can be picked for the other.
//
// Each correlation term is floor(s * d / 2^b) (s the sloped reference, d the
// data, b = fadeBits). Splitting both into high and low parts, x = xh * 2^b + xl
// with xh = x >> b and 0 <= xl < 2^b, gives exactly
//   floor(s * d / 2^b) = s * dh + sh * dl + floor(sl * dl / 2^b).
// The first two parts are packed multiply-adds of 16-bit values (V::dot adds
// the pairwise products to 32-bit lanes, wrapping); the last is an unsigned
// high multiply of sl << (16 - b) by dl, below 2^b, so that many of them add
// up in 16-bit lanes before they are widened. The search thus
// returns what the plain one does for every input, wraps included.

#include "pitch/StretchKernels.h"

#include <cstdint>

namespace pitch {
namespace {

// Longest reference handled here (configure gives at most 512 frames), and
// offsets per pass over the prepared data; both bound the stack buffers.
constexpr uint32_t kMaxPackedFade = 1024;
constexpr uint32_t kChunkOffsets = 2048;
constexpr uint32_t kMaxLanes = 32;

// Calls visit(j, C(j)) for every offset j below searchFrames, in order.
template <class V, class Visit>
void packedScanMono(
    const int16_t* sloped, const int16_t* data, uint32_t n, uint32_t bits, uint32_t searchFrames, Visit visit)
{
    if (n > kMaxPackedFade || bits == 0 || bits > 15) {
        for (uint32_t j = 0; j < searchFrames; ++j)
            visit(j, correlationMono(sloped, data + j, n, bits));
        return;
    }

    constexpr uint32_t L = V::kLanes;
    const uint32_t padded = (n + L - 1) / L * L;
    const uint32_t steps = padded / L;
    // Each step adds below 2^b to a 16-bit lane; fold into 32 bits in time.
    const uint32_t foldEvery = 32767u / ((1u << bits) - 1u);
    const int lowShift = 16 - static_cast<int>(bits);
    const int32_t mask = (1 << bits) - 1;

    // Frame 0 is left out by a zero weight; padding frames weigh zero too.
    alignas(64) int16_t s[kMaxPackedFade + kMaxLanes];
    alignas(64) int16_t sh[kMaxPackedFade + kMaxLanes];
    alignas(64) uint16_t sl[kMaxPackedFade + kMaxLanes];
    for (uint32_t k = 0; k < padded; ++k) {
        const int32_t v = (k == 0 || k >= n) ? 0 : sloped[k];
        s[k] = static_cast<int16_t>(v);
        sh[k] = static_cast<int16_t>(v >> bits);
        sl[k] = static_cast<uint16_t>((v & mask) << lowShift);
    }

    // Data frames that the plain search may read; the rest count as zeros.
    const uint32_t available = searchFrames + n - 1;
    alignas(64) int16_t dh[kChunkOffsets + kMaxPackedFade + 5 * kMaxLanes];
    alignas(64) int16_t dl[kChunkOffsets + kMaxPackedFade + 5 * kMaxLanes];

    for (uint32_t first = 0; first < searchFrames; first += kChunkOffsets) {
        const uint32_t count = searchFrames - first < kChunkOffsets ? searchFrames - first : kChunkOffsets;
        const uint32_t span = count + padded - 1;
        // The grouped loop reads up to 5L - 2 frames past the span: zeros.
        for (uint32_t t = 0; t < span + 5 * L; ++t) {
            const uint32_t m = first + t;
            const int32_t v = m < available ? data[m] : 0;
            dh[t] = static_cast<int16_t>(v >> bits);
            dl[t] = static_cast<int16_t>(v & mask);
        }

        uint32_t j = 0;
        // Offsets r, r + L, r + 2L and r + 3L of a group of 4L are computed
        // together: at step k they read the data vectors k, k + 1, k + 2 and
        // k + 3, so each step loads one new vector of each data array and the
        // reference once. Named accumulators keep everything in registers.
        constexpr uint32_t kGroup = 4 * L;
        for (; V::kRegisters >= 32 && j + kGroup <= count; j += kGroup) {
            int32_t sums[kGroup];
            for (uint32_t r = 0; r < L; ++r) {
                const int16_t* h = dh + j + r;
                const int16_t* l = dl + j + r;
                auto w0 = V::zero(), w1 = V::zero(), w2 = V::zero(), w3 = V::zero();
                uint32_t k = 0;
                while (k < steps) {
                    const uint32_t stop = steps - k < foldEvery ? steps : k + foldEvery;
                    auto n0 = V::zero(), n1 = V::zero(), n2 = V::zero(), n3 = V::zero();
                    auto h0 = V::loadu(h + k * L), h1 = V::loadu(h + (k + 1) * L);
                    auto h2 = V::loadu(h + (k + 2) * L), h3 = V::loadu(h + (k + 3) * L);
                    auto l0 = V::loadu(l + k * L), l1 = V::loadu(l + (k + 1) * L);
                    auto l2 = V::loadu(l + (k + 2) * L), l3 = V::loadu(l + (k + 3) * L);
                    for (; k < stop; ++k) {
                        const uint32_t at = k * L;
                        const auto sv = V::load(s + at);
                        const auto hv = V::load(sh + at);
                        const auto lv = V::load(sl + at);
                        w0 = V::dot(V::dot(w0, sv, h0), hv, l0);
                        w1 = V::dot(V::dot(w1, sv, h1), hv, l1);
                        w2 = V::dot(V::dot(w2, sv, h2), hv, l2);
                        w3 = V::dot(V::dot(w3, sv, h3), hv, l3);
                        n0 = V::add16(n0, V::mulhiu(lv, l0));
                        n1 = V::add16(n1, V::mulhiu(lv, l1));
                        n2 = V::add16(n2, V::mulhiu(lv, l2));
                        n3 = V::add16(n3, V::mulhiu(lv, l3));
                        h0 = h1;
                        h1 = h2;
                        h2 = h3;
                        h3 = V::loadu(h + at + 4 * L);
                        l0 = l1;
                        l1 = l2;
                        l2 = l3;
                        l3 = V::loadu(l + at + 4 * L);
                    }
                    w0 = V::add32(w0, V::widen16(n0));
                    w1 = V::add32(w1, V::widen16(n1));
                    w2 = V::add32(w2, V::widen16(n2));
                    w3 = V::add32(w3, V::widen16(n3));
                }
                uint32_t four[4];
                V::sum4(w0, w1, w2, w3, four);
                for (uint32_t b = 0; b < 4; ++b)
                    sums[r + b * L] = static_cast<int32_t>(four[b]);
            }
            for (uint32_t i = 0; i < kGroup; ++i)
                visit(first + j + i, sums[i]);
        }
        // With fewer registers: four adjacent offsets share the loads of the
        // reference only.
        for (; V::kRegisters < 32 && j + 4 <= count; j += 4) {
            auto w0 = V::zero(), w1 = V::zero(), w2 = V::zero(), w3 = V::zero();
            uint32_t k = 0;
            while (k < steps) {
                const uint32_t stop = steps - k < foldEvery ? steps : k + foldEvery;
                auto n0 = V::zero(), n1 = V::zero(), n2 = V::zero(), n3 = V::zero();
                for (; k < stop; ++k) {
                    const uint32_t at = k * L;
                    const auto sv = V::load(s + at);
                    const auto hv = V::load(sh + at);
                    const auto lv = V::load(sl + at);
                    const int16_t* h = dh + j + at;
                    const int16_t* l = dl + j + at;
                    const auto l0 = V::loadu(l);
                    const auto l1 = V::loadu(l + 1);
                    const auto l2 = V::loadu(l + 2);
                    const auto l3 = V::loadu(l + 3);
                    w0 = V::dot(V::dot(w0, sv, V::loadu(h)), hv, l0);
                    w1 = V::dot(V::dot(w1, sv, V::loadu(h + 1)), hv, l1);
                    w2 = V::dot(V::dot(w2, sv, V::loadu(h + 2)), hv, l2);
                    w3 = V::dot(V::dot(w3, sv, V::loadu(h + 3)), hv, l3);
                    n0 = V::add16(n0, V::mulhiu(lv, l0));
                    n1 = V::add16(n1, V::mulhiu(lv, l1));
                    n2 = V::add16(n2, V::mulhiu(lv, l2));
                    n3 = V::add16(n3, V::mulhiu(lv, l3));
                }
                w0 = V::add32(w0, V::widen16(n0));
                w1 = V::add32(w1, V::widen16(n1));
                w2 = V::add32(w2, V::widen16(n2));
                w3 = V::add32(w3, V::widen16(n3));
            }
            uint32_t four[4];
            V::sum4(w0, w1, w2, w3, four);
            for (uint32_t b = 0; b < 4; ++b)
                visit(first + j + b, static_cast<int32_t>(four[b]));
        }
        for (; j < count; ++j) {
            typename V::Reg wide = V::zero();
            uint32_t k = 0;
            while (k < steps) {
                const uint32_t stop = steps - k < foldEvery ? steps : k + foldEvery;
                typename V::Reg narrow = V::zero();
                for (; k < stop; ++k) {
                    const uint32_t at = k * L;
                    const auto dlv = V::loadu(dl + j + at);
                    wide = V::dot(V::dot(wide, V::load(s + at), V::loadu(dh + j + at)), V::load(sh + at), dlv);
                    narrow = V::add16(narrow, V::mulhiu(V::load(sl + at), dlv));
                }
                wide = V::add32(wide, V::widen16(narrow));
            }
            visit(first + j, static_cast<int32_t>(V::sum(wide)));
        }
    }
}

template <class V>
uint32_t packedSearchMono(const int16_t* sloped, const int16_t* data, uint32_t n, uint32_t bits, uint32_t searchFrames)
{
    uint32_t best = 0;
    int32_t bestC = INT32_MIN;
    packedScanMono<V>(sloped, data, n, bits, searchFrames, [&](uint32_t j, int32_t c) {
        if (c > bestC) {
            bestC = c;
            best = j;
        }
    });
    return best;
}

template <class V>
void packedCorrelationsMono(
    const int16_t* sloped, const int16_t* data, uint32_t n, uint32_t bits, uint32_t count, int32_t* out)
{
    packedScanMono<V>(sloped, data, n, bits, count, [&](uint32_t j, int32_t c) { out[j] = c; });
}

}  // namespace
}  // namespace pitch
