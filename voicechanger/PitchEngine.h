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

// tweetle's two engines: the classic one (rate converter and tempo stretcher,
// the default) and the natural voice (formants kept, a small constant delay).
enum class Voice { Classic, Natural };

// The natural voice's semitone range.
inline constexpr int kNaturalPitchMin = -12;
inline constexpr int kNaturalPitchMax = 12;

// The engine's answer to a setting. A refused setting changes nothing: the
// engine goes on with what it had before the call.
enum class EngineResult {
    Accepted,
    ChannelsRefused,    // not 1 or 2
    SampleRateRefused,  // outside 1000 ... 1000000 samples per second
    PitchRefused,       // outside kPitchMin ... kPitchMax, or beyond what the sample rate allows
};

// Counts are frames, sizes bytes, the pitch semitones. Not thread-safe: every
// call comes from the window's thread.
class PitchEngine {
public:
    virtual ~PitchEngine() = default;
    virtual EngineResult setChannels(int channels) = 0;
    // A pitch that the new rate cannot take falls back to none; set the pitch after the rate.
    virtual EngineResult setSampleRate(int samplesPerSecond) = 0;
    // Any size is taken.
    virtual void setOutputBlockBytes(std::uint32_t bytes) = 0;
    virtual EngineResult setSemitoneShift(int semitones) = 0;
    // Shifts `frames` input frames; returns the frames written to `out`, at most
    // the output block set by setOutputBlockBytes.
    virtual std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) = 0;
    // Frames of delay queued after the engine that it may win back at its
    // splices, where nobody hears it; replaces an earlier budget. An engine
    // without splices ignores it.
    virtual void setTrimBudget(std::uint32_t frames) { static_cast<void>(frames); }
    // The engine's delay in frames where it is constant (a file run can remove
    // it at the front); 0 where it varies with the pitch and the splices.
    virtual std::uint32_t latencyFrames() const { return 0; }
    // The semitones it takes at the loop's blocks.
    virtual int lowestPitch() const { return kPitchMin; }
    virtual int highestPitch() const { return kPitchMax; }
    // Whether the loop should run its small blocks and ask the devices for
    // little buffering: worth it only where the engine's own delay is small.
    virtual bool lowDelay() const { return false; }
};

// The real engine (pitch::PitchShifter), one per program.
std::unique_ptr<PitchEngine> makePitchShifterEngine();

// The natural voice (pitch::NaturalVoice): formants kept, a small constant
// delay; -12 ... +12 semitones, 8000 ... 192000 samples per second.
std::unique_ptr<PitchEngine> makeNaturalVoiceEngine();

}  // namespace tweetle
