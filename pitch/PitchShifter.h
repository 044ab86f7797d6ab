#pragma once

#include <cstddef>

#include "pitch/RateConverter.h"
#include "pitch/TempoStretcher.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pitch {

struct PitchShifterTestAccess;

/// The pitch engine's entry point: shifts interleaved signed 16-bit sound (1 or 2
/// channels) by a pitch factor while keeping its duration. A RateConverter resamples by
/// the factor (pitch and duration change together), then a TempoStretcher stretches the
/// duration back by the reciprocal. Ratios are Ratio10k (10000 = 1.0); counts are frames.
///
/// Latency: the stretcher's (no output until about 4850 input frames at 44100 Hz, then
/// paced blocks) plus the converter's filter (about 16 frames).
/// Not thread-safe: one instance, every call from one thread. After the work buffer and
/// the stores have grown to their sizes, `process` does not allocate.
class PitchShifter {
public:
    enum class Kernels {
        Auto,   ///< the fast variants that usableFeatures() offers
        Plain,  ///< the plain reference kernels everywhere
    };

    /// Largest ratio either stage accepts: the converter's position (at most one rate
    /// past a frame) must fit a signed 32-bit value.
    static constexpr double kMaxRatio = 2147483647.0;

    explicit PitchShifter(Kernels kernels = Kernels::Auto);
    ~PitchShifter();
    PitchShifter(const PitchShifter&) = delete;
    PitchShifter& operator=(const PitchShifter&) = delete;

    /// 1 or 2 interleaved channels; the held samples of both stages are reinterpreted.
    /// Other counts are refused (returns false).
    bool setChannels(int channels);

    /// Samples per second; reconfigures the stretcher (82 ms segments, 28 ms search,
    /// 12 ms cross-fade) and gives it the current tempo again for its new lengths.
    /// Rates from 1000 to 1000000 are accepted; others are refused (returns false). A
    /// pitch whose tempo the new lengths cannot take falls back to no shift.
    bool setSampleRate(int32_t sampleRate);

    /// Size of the caller's output block in bytes; the stretcher paces its output by it.
    void setOutputBlockBytes(uint32_t bytes);

    /// Pitch in semitones (12 per octave). Returns false, and changes nothing, when the
    /// resulting ratios are out of range (see `setOctaveShift`).
    bool setSemitoneShift(int32_t semitones);

    /// Pitch in octaves: pitch factor 2^octaves. Returns false, and keeps the previous
    /// pitch and ratios, when the rate or tempo truncates to 0, exceeds `kMaxRatio`, or
    /// the tempo would overflow the stretcher's per-splice advance (below about -85
    /// semitones at 44100 Hz).
    bool setOctaveShift(float octaves);

    /// Latency bound, off by default. Truncated ratios (every pitch but whole octaves)
    /// make the engine produce slightly more output than input (0.04 % at +6 semitones,
    /// about 1 % at -85), while the output pacing hands out at most one block per call,
    /// so without the bound the held output, and with it the latency and the
    /// stretcher's output store, grows for as long as the stream runs. When on, a
    /// splice that finds more output held than the stretcher's input of that call plus
    /// three output blocks ends its segment early by the surplus (at most 162 frames
    /// per splice at 44100 Hz); the output stays continuous, and the held output stays
    /// below that limit plus one splice's output (3104 frames at 44100 Hz). Exact
    /// ratios never reach the limit, so their output is the same either way.
    void setLatencyBound(bool on) { stretcher_->setSurplusTrim(on); }
    /// With the bound on: output frames of delay held after the engine (a play
    /// queue above its target) that the splices may leave out as well, within
    /// the same per-splice limit. Replaces what is left of an earlier budget;
    /// ignored while the bound is off.
    void setTrimBudget(uint32_t frames) { stretcher_->setTrimBudget(frames); }

    /// Shifts `frames` input frames. `out` needs room for the larger of 32 frames and the
    /// output block; returns the frames written there.
    uint32_t process(int16_t* out, const int16_t* in, uint32_t frames);

    int channels() const noexcept { return channels_; }
    /// 2^octaves of the pitch in force.
    float pitchFactor() const noexcept { return pitchFactor_; }
    /// The rate (Ratio10k) the converter and the tempo the stretcher were last given.
    uint32_t effectiveRate() const noexcept { return effectiveRate_; }
    uint32_t effectiveTempo() const noexcept { return effectiveTempo_; }
    /// True when the fast kernel variants were chosen at construction.
    bool fastKernels() const noexcept { return fastKernels_; }
    /// The second stage, whose held output is most of the engine's latency.
    const TempoStretcher& stretcher() const noexcept { return *stretcher_; }

private:
    friend struct PitchShifterTestAccess;

    /// Truncated ratios in double precision, before any range check.
    struct Ratios {
        double rate;
        double tempo;
    };

    /// The factor applied to a semitone count, and to an octave count, as the engine
    /// computes them (single-precision constants, double-precision power).
    static float pitchFactorForSemitones(int32_t semitones);
    static float pitchFactorForOctaves(float octaves);
    /// Rate and tempo for a pitch factor, with the rate and tempo factors at 1.0.
    static Ratios ratiosFor(float pitchFactor);
    static Ratios ratiosFor(float rateFactor, float tempoFactor, float pitchFactor);

    bool ratiosAllowed(const Ratios& ratios) const;
    void recomputeRatios();
    bool ensureWorkBuffer(uint32_t frames);

    std::unique_ptr<RateConverter> rateConverter_;
    std::unique_ptr<TempoStretcher> stretcher_;
    std::vector<int16_t> workBuffer_;
    uint32_t workCapacity_ = 0;  // in samples
    int channels_ = 2;
    float rateFactor_ = 1.0f;
    float tempoFactor_ = 1.0f;
    float pitchFactor_ = 1.0f;
    uint32_t effectiveRate_ = 0;
    uint32_t effectiveTempo_ = 0;
    bool fastKernels_ = false;
    // How many rates the converter and tempos the stretcher have been given.
    uint32_t ratesSent_ = 0;
    uint32_t temposSent_ = 0;
};

}  // namespace pitch
