#pragma once
// Per-block voice work of harmonette: band levels and up to four pitch-shifted voices
// built by remapping the bins of one 1024-point spectrum.
//
// State is unit-level and shared with dosfft. Not thread-safe and not reentrant: all
// calls from the window's thread, after dosfft::initfft(kBlock). Nothing allocates.

#include <array>
#include <cstdint>

namespace chorus {

/// Samples per block (unsigned 8-bit, mono, 22050 Hz: 46.4 ms).
inline constexpr int kBlock = 1024;

/// The block being processed: recorded input on entry to transform, output on return.
/// Also the input of dosfft::fft.
extern std::uint8_t samples[kBlock];
/// Copy of the forward spectrum of the current block.
extern double specre[kBlock], specim[kBlock];
/// Per-sample sum of the enabled voices of the current block.
extern std::int32_t voicesum[kBlock];

/// One voice's controls: its check box and its slider position (50 .. 150, factor
/// position / 100).
struct VoiceSetting {
    bool enabled = false;
    int position = 100;
};

/// Levels of the six bands (bins 1-20, 21-60, 61-150, 151-250, 251-370, 371-500),
/// rounded; bars show 0 .. 100, larger values are possible and show a full bar.
using BandLevels = std::array<int, 6>;

/// Adds one voice with factor x (output bin i takes input bin round(i x); x != 1.0)
/// into voicesum. Reads specre/specim; overwrites dosfft's invre, invim, re and im.
/// Does nothing unless dosfft is set up for kBlock.
void makevoice(double x);

/// The per-block work of the chorus apart from reading controls and setting bars:
/// transforms `samples` in place (voices averaged, first and last 50 samples
/// cross-faded with the input) and returns the six band levels of the input.
/// Unless dosfft is set up for kBlock, leaves `samples` alone and returns zeros.
BandLevels transform(const std::array<VoiceSetting, 4>& voices);

}  // namespace chorus
