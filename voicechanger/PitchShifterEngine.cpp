#include "voicechanger/PitchEngine.h"

#include "pitch/PitchShifter.h"

namespace tweetle {

namespace {

// The real engine behind the loop's interface.
class PitchShifterEngine final : public PitchEngine {
public:
    // A live voice runs for hours: without the bound, most pitches let the
    // engine's held output, and so the voice's delay, creep up without end.
    PitchShifterEngine() { shifter_.setLatencyBound(true); }

    EngineResult setChannels(int channels) override
    {
        return shifter_.setChannels(channels) ? EngineResult::Accepted : EngineResult::ChannelsRefused;
    }
    EngineResult setSampleRate(int samplesPerSecond) override
    {
        return shifter_.setSampleRate(samplesPerSecond) ? EngineResult::Accepted : EngineResult::SampleRateRefused;
    }
    void setOutputBlockBytes(std::uint32_t bytes) override { shifter_.setOutputBlockBytes(bytes); }
    EngineResult setSemitoneShift(int semitones) override
    {
        // The engine takes pitches above kPitchMax that the loop's blocks cannot feed.
        if (semitones < kPitchMin || semitones > kPitchMax || !shifter_.setSemitoneShift(semitones))
            return EngineResult::PitchRefused;
        return EngineResult::Accepted;
    }
    std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) override
    {
        return shifter_.process(out, in, frames);
    }
    void setTrimBudget(std::uint32_t frames) override { shifter_.setTrimBudget(frames); }

private:
    pitch::PitchShifter shifter_;
};

}  // namespace

std::unique_ptr<PitchEngine> makePitchShifterEngine()
{
    return std::make_unique<PitchShifterEngine>();
}

}  // namespace tweetle
