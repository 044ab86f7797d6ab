/*
 * Turns a pitch factor into two truncated integer ratios, a rate for the converter and a
 * reciprocal tempo for the stretcher, then drives sound through the two in that order. A new pitch
 * is tested as a candidate before it is stored, because the later integer casts and the division
 * by the rate rely on the tested range. Each stage is told only of a ratio that changed, except
 * that a new sample rate sends the tempo again. The work buffer between the stages is sized on
 * demand from the block, channel count and rate.
 */
#include "pitch/PitchShifter.h"

#include "pitch/CpuFeatures.h"

#include <cmath>

namespace pitch {

namespace {

// Single-precision constants of the engine's pitch formulas; the results depend on
// these exact values.
constexpr float kTwelfth = 0.0833333358f;
constexpr float kLn2 = 0.6931472f;
constexpr double kLog2E = 1.4426950408889634;

constexpr uint32_t kUnity = 10000;
constexpr uint32_t kSegmentMs = 82;
constexpr uint32_t kSearchMs = 28;
constexpr uint32_t kFadeMs = 12;
constexpr int32_t kLowestSampleRate = 1000;
constexpr int32_t kHighestSampleRate = 1000000;

}  // namespace

PitchShifter::PitchShifter(Kernels kernels)
{
    fastKernels_ = kernels == Kernels::Auto && usableFeatures().mmx;
    rateConverter_ = std::make_unique<RateConverter>(fastKernels_);
    stretcher_ = makeTempoStretcher(fastKernels_);
    // Zero is a value no allowed ratio takes, so the first recomputeRatios() sees both as changed
    // and hands each stage its 10000.
    effectiveRate_ = 0;
    effectiveTempo_ = 0;
    rateFactor_ = 1.0f;
    tempoFactor_ = 1.0f;
    pitchFactor_ = 1.0f;
    recomputeRatios();
    setChannels(2);
}

PitchShifter::~PitchShifter()
{
    rateConverter_.reset();
    stretcher_.reset();
}

bool PitchShifter::setChannels(int channels)
{
    if (channels != 1 && channels != 2) {
        return false;
    }
    // The work buffer needs no change here: ensureWorkBuffer() counts the channels afresh on each
    // call.
    channels_ = channels;
    rateConverter_->setChannels(channels);
    stretcher_->setChannelCount(channels);
    return true;
}

bool PitchShifter::setSampleRate(int32_t sampleRate)
{
    if (sampleRate < kLowestSampleRate || sampleRate > kHighestSampleRate) {
        return false;
    }
    stretcher_->configure(static_cast<uint32_t>(sampleRate), kSegmentMs, kSearchMs, kFadeMs);
    // The new lengths narrow the tempo range; a pitch outside it falls back to none.
    if (!ratiosAllowed(ratiosFor(rateFactor_, tempoFactor_, pitchFactor_))) {
        pitchFactor_ = 1.0f;
        recomputeRatios();
    }
    // Only setTempoRatio derives the stretcher's input requirement from its lengths.
    stretcher_->setTempoRatio(effectiveTempo_);
    // Resends count too, so a fallback that changes the tempo adds two: one in recomputeRatios()
    // and one here.
    ++temposSent_;
    return true;
}

void PitchShifter::setOutputBlockBytes(uint32_t bytes)
{
    stretcher_->setBlockBytes(bytes);
}

float PitchShifter::pitchFactorForSemitones(int32_t semitones)
{
    return pitchFactorForOctaves(static_cast<float>(static_cast<double>(semitones) * static_cast<double>(kTwelfth)));
}

float PitchShifter::pitchFactorForOctaves(float octaves)
{
    // The two constants multiply to a hair over 1, which rounding to float absorbs at a whole
    // octave: 12 semitones give 1.0f octaves and a factor of exactly 2.0f.
    const double exponent = static_cast<double>(octaves) * static_cast<double>(kLn2) * kLog2E;
    return static_cast<float>(std::exp2(exponent));
}

PitchShifter::Ratios PitchShifter::ratiosFor(float pitchFactor)
{
    return ratiosFor(1.0f, 1.0f, pitchFactor);
}

// In double precision from the single-precision factors, in the order of the
// parentheses, truncated toward zero.
PitchShifter::Ratios PitchShifter::ratiosFor(float rateFactor, float tempoFactor, float pitchFactor)
{
    const double pitch = static_cast<double>(pitchFactor);
    // A factor of 2 gives rate 20000 and tempo 5000; +6 semitones give 14142 and 7071, both cut
    // down from a fraction.
    return Ratios{std::trunc((static_cast<double>(rateFactor) * pitch) * kUnity),
        std::trunc((static_cast<double>(tempoFactor) * kUnity) / pitch)};
}

bool PitchShifter::setSemitoneShift(int32_t semitones)
{
    return setOctaveShift(static_cast<float>(static_cast<double>(semitones) * static_cast<double>(kTwelfth)));
}

bool PitchShifter::setOctaveShift(float octaves)
{
    const float factor = pitchFactorForOctaves(octaves);
    if (!ratiosAllowed(ratiosFor(rateFactor_, tempoFactor_, factor))) {
        return false;
    }
    pitchFactor_ = factor;
    recomputeRatios();
    return true;
}

bool PitchShifter::ratiosAllowed(const Ratios& ratios) const
{
    // Written so that NaN fails every test.
    if (!(ratios.rate >= 1.0 && ratios.rate <= kMaxRatio)) {
        return false;
    }
    if (!(ratios.tempo >= 1.0 && ratios.tempo <= kMaxRatio)) {
        return false;
    }
    // The range tests must come first, since converting a negative, NaN or oversized double to an
    // integer is undefined.
    return stretcher_->acceptsTempo(static_cast<uint64_t>(ratios.tempo));
}

void PitchShifter::recomputeRatios()
{
    const uint32_t oldRate = effectiveRate_;
    const uint32_t oldTempo = effectiveTempo_;
    // Callers have checked the range, so both conversions are exact truncations.
    const Ratios ratios = ratiosFor(rateFactor_, tempoFactor_, pitchFactor_);
    effectiveTempo_ = static_cast<uint32_t>(ratios.tempo);
    effectiveRate_ = static_cast<uint32_t>(ratios.rate);
    if (effectiveRate_ != oldRate) {
        rateConverter_->setRate(effectiveRate_);
        ++ratesSent_;
    }
    if (effectiveTempo_ != oldTempo) {
        stretcher_->setTempoRatio(effectiveTempo_);
        ++temposSent_;
    }
}

bool PitchShifter::ensureWorkBuffer(uint32_t frames)
{
    // 64-bit where 32 bits could wrap and undersize the buffer.
    const uint64_t needed = static_cast<uint64_t>(channels_) * frames * kUnity / effectiveRate_ + 32;
    // This limit also keeps the byte count below, twice the capacity, within 32 bits.
    if (needed > 0x7fffffffull) {
        return false;
    }
    if (needed <= workCapacity_) {
        return true;
    }
    // The old contents are not needed, so release before allocating.
    std::vector<int16_t>().swap(workBuffer_);
    workBuffer_.resize(static_cast<size_t>(needed));
    workCapacity_ = static_cast<uint32_t>(needed);
    // The converter derives its output limit from this, so it must follow every growth. Stereo
    // blocks of 1024 frames at rate 5000 need 4096 + 32 samples, which is 8256 bytes or 2064
    // frames.
    rateConverter_->setWorkBufferBytes(2 * workCapacity_);
    return true;
}

uint32_t PitchShifter::process(int16_t* out, const int16_t* in, uint32_t frames)
{
    // After a return to no shift the converter may still hold frames; it stays in the path until
    // they have gone out ahead of the new input.
    if (effectiveRate_ == kUnity && rateConverter_->isEmpty()) {
        return stretcher_->process(out, in, frames);
    }
    if (!ensureWorkBuffer(frames)) {
        return 0;
    }
    // The count differs from the input's, about half of it at rate 20000, and the stretcher is
    // called even when it is 0.
    const uint32_t n = rateConverter_->process(workBuffer_.data(), in, frames);
    return stretcher_->process(out, workBuffer_.data(), n);
}

}  // namespace pitch
