#pragma once
// The stretcher with packed-integer stereo kernels.

#include "pitch/TempoStretcher.h"

namespace pitch {

// TempoStretcher whose stereo search, quick search and cross-fade work on
// packed 16-bit samples (SSE2 on x86-64; elsewhere the plain kernels). All
// three give exactly what the plain kernels give: the same cross-fade, the
// same correlations and so the same offsets. The one-channel kernels are the
// plain ones. Same threading contract as TempoStretcher.
class TempoStretcherMmx : public TempoStretcher {
public:
    TempoStretcherMmx() = default;
    explicit TempoStretcherMmx(SearchVariant monoSearch) : TempoStretcher(monoSearch) { }

protected:
    uint32_t searchStereo(const int16_t* reference, const int16_t* data) override;
    uint32_t quickSearchStereo(const int16_t* reference, const int16_t* data) override;
    void crossFadeStereo(int16_t* dest, uint32_t offset) override;
};

// Correlation of the packed stereo search at one offset, equal to
// correlationStereo: each frame's two products are summed (wrapping) and
// shifted by fadeBits on their own, frames 1 .. fadeFrames - 1, and the total
// wraps in 32 bits. fadeFrames is a multiple of 8.
int32_t correlationStereoPacked(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits);

}  // namespace pitch
