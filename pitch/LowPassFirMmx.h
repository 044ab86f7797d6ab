#pragma once

#include "pitch/LowPassFir.h"

namespace pitch {

/// LowPassFir with a packed two-channel evaluation (SSE2 where available). It makes two
/// output frames per step (an odd last one alone), `frames` - N frames like the plain
/// form, and saturates each sample to -32768..32767: results equal the plain form
/// wherever the shifted sum fits in 16 bits. One-channel filtering gives exactly the
/// plain form's output (low 16 bits), computed eight frames at a time.
///
/// Not thread-safe: one instance per thread. Never allocates.
class LowPassFirMmx : public LowPassFir {
public:
    explicit LowPassFirMmx(uint32_t length);

    uint32_t filterStereo(int16_t* out, const int16_t* in, uint32_t frames) override;
    uint32_t filterMono(int16_t* out, const int16_t* in, uint32_t frames) override;

protected:
    void design() override;

private:
    friend struct LowPassFirTestAccess;

    void buildPairedTaps();

    // The first 2N entries: for every run of four taps t0..t3 the eight entries
    // t0, t2, t0, t2, t1, t3, t1, t3, the order in which the packed evaluation reads them.
    alignas(16) std::array<int16_t, 256> pairedTaps_{};
    // Taps 2k and 2k + 1 side by side in one 32-bit value, for the one-channel evaluation.
    std::array<uint32_t, 64> monoPairs_{};
};

}  // namespace pitch
