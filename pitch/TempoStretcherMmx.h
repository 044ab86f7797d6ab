#pragma once
// The stretcher with packed-integer stereo kernels.

#include "TempoStretcher.h"

namespace pitch {

// TempoStretcher whose stereo search, quick search and cross-fade work on
// packed 16-bit samples (SSE2 on x86-64; elsewhere the plain kernels). The
// cross-fade equals the plain one; the stereo searches shift the sum of two
// frames at a time, so they may pick another offset than the plain kernels
// on some inputs. The one-channel kernels are the plain ones. Same threading
// contract as TempoStretcher.
class TempoStretcherMmx : public TempoStretcher {
public:
    TempoStretcherMmx() = default;
    explicit TempoStretcherMmx(SearchVariant monoSearch) : TempoStretcher(monoSearch) { }

protected:
    uint32_t searchStereo(const int16_t* reference, const int16_t* data) override;
    uint32_t quickSearchStereo(const int16_t* reference, const int16_t* data) override;
    void crossFadeStereo(int16_t* dest, uint32_t offset) override;
};

// Correlation of the packed stereo search at one offset: frame products are
// summed in pairs two frames apart (frames 8k+p and 8k+p+2, p = 0, 1, 4, 5)
// before the shift by fadeBits; everything wraps in 32 bits. fadeFrames is a
// multiple of 8.
int32_t correlationStereoPacked(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames, uint32_t fadeBits);

}  // namespace pitch
