/*
 * Static functions that read fields straight out of a filter, converter or shifter, so a test sees
 * the state as it stands at that moment. Accessors that return a reference or pointer alias the
 * object passed in, which must outlive them. Queue sizes go through QueueAccess and the
 * stretcher's trim flag through Access, the helpers for those inner classes.
 */
#pragma once
// Lets the engine tests look into the filter, the rate converter and the pitch
// shifter, and drive the converter's stages one by one.

#include "tests/pitch/StretcherTestAccess.h"
#include "pitch/LowPassFir.h"
#include "pitch/LowPassFirMmx.h"
#include "pitch/PitchShifter.h"
#include "pitch/RateConverter.h"

#include <array>
#include <cstdint>

namespace pitch {

struct LowPassFirTestAccess {
    static uint32_t tapCount(const LowPassFir& f) { return f.tapCount_; }
    static uint32_t groupCount(const LowPassFir& f) { return f.groupCount_; }
    static double cutoff(const LowPassFir& f) { return f.cutoff_; }
    // The array has 256 slots whatever the tap count, so loops over it should stop at tapCount().
    static const std::array<int16_t, 256>& taps(const LowPassFir& f) { return f.taps_; }
    static const std::array<int16_t, 256>& pairedTaps(const LowPassFirMmx& f) { return f.pairedTaps_; }
};

struct RateConverterTestAccess {
    static uint32_t rate(const RateConverter& rc) { return rc.rate_; }
    static int channels(const RateConverter& rc) { return rc.channels_; }
    static int32_t position(const RateConverter& rc) { return rc.position_; }
    static int16_t previousLeft(const RateConverter& rc) { return rc.previousLeft_; }
    static int16_t previousRight(const RateConverter& rc) { return rc.previousRight_; }
    static uint32_t heldFrames(const RateConverter& rc) { return rc.store_.heldFrames(); }
    // Counted in samples, while heldFrames counts frames: a stereo frame takes two samples of this
    // capacity.
    static uint32_t storeCapacity(const RateConverter& rc) { return QueueAccess::capacitySamples(rc.store_); }
    static uint32_t scratchCapacity(const RateConverter& rc) { return static_cast<uint32_t>(rc.scratch_.size()); }
    static uint32_t outputLimit(const RateConverter& rc) { return rc.outputLimit_; }
    static uint32_t workBufferBytes(const RateConverter& rc) { return rc.workBufferBytes_; }
    // The first held frame (interleaved samples).
    static const int16_t* heldSamples(const RateConverter& rc) { return rc.store_.front(); }
    static const LowPassFir& filter(const RateConverter& rc) { return *rc.filter_; }

    // Runs one stage by itself on the given converter, which is why the reference is not const,
    // unlike in the readers above.
    static uint32_t passThrough(RateConverter& rc, int16_t* out, const int16_t* in, uint32_t frames)
    {
        return rc.passThrough(out, in, frames);
    }
    static uint32_t interpolateMono(RateConverter& rc, int16_t* out, const int16_t* in, uint32_t count)
    {
        return rc.interpolateMono(out, in, count);
    }
    static uint32_t interpolateStereo(RateConverter& rc, int16_t* out, const int16_t* in, uint32_t count)
    {
        return rc.interpolateStereo(out, in, count);
    }
};

struct PitchShifterTestAccess {
    // Asks the stretcher and not the shifter, so a test learns whether setLatencyBound got through
    // to it.
    static bool latencyBound(const PitchShifter& s) { return Access::surplusTrim(*s.stretcher_); }
    // Size of the work buffer between the stages, in samples.
    static uint32_t workCapacity(const PitchShifter& s) { return s.workCapacity_; }
    static uint32_t ratesSent(const PitchShifter& s) { return s.ratesSent_; }
    static uint32_t temposSent(const PitchShifter& s) { return s.temposSent_; }
    // The reference is const, so the stage functions above cannot be run on a shifter's own
    // converter.
    static const RateConverter& rateConverter(const PitchShifter& s) { return *s.rateConverter_; }

    static float pitchFactorForSemitones(int32_t semitones) { return PitchShifter::pitchFactorForSemitones(semitones); }
    // The return type is deduced, so tests can use the ratios without naming their type.
    static auto ratiosFor(float pitchFactor) { return PitchShifter::ratiosFor(pitchFactor); }
};

using FilterAccess = LowPassFirTestAccess;
using ConverterAccess = RateConverterTestAccess;
using ShifterAccess = PitchShifterTestAccess;

}  // namespace pitch
