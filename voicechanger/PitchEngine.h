#pragma once
// The pitch engine as the window and the audio loop see it, so that tests can
// count and steer what the engine returns. The program uses the real engine
// through makePitchShifterEngine().

#include <cstdint>
#include <memory>

namespace tweetle {

// Semitone range in which the engine works with the loop's 512-frame mono
// blocks: below -85 the stretcher's tempo overflows its splice arithmetic,
// above +47 the rate converter may hand it fewer frames than it needs.
inline constexpr int kPitchMin = -85;
inline constexpr int kPitchMax = 47;

// Not thread-safe: every call comes from the window's thread.
class PitchEngine {
public:
    virtual ~PitchEngine() = default;
    virtual void setChannels(int channels) = 0;
    virtual void setSampleRate(int samplesPerSecond) = 0;
    virtual void setOutputBlockBytes(std::uint32_t bytes) = 0;
    virtual void setSemitoneShift(int semitones) = 0;
    // Shifts `frames` input frames; returns the frames written to `out`, at most
    // the output block set by setOutputBlockBytes.
    virtual std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) = 0;
    // Frames of delay queued after the engine that it may win back at its
    // splices, where nobody hears it; replaces an earlier budget. An engine
    // without splices ignores it.
    virtual void setTrimBudget(std::uint32_t frames) { static_cast<void>(frames); }
};

// The real engine (pitch::PitchShifter), one per program.
std::unique_ptr<PitchEngine> makePitchShifterEngine();

}  // namespace tweetle
