#pragma once
// Both of tweetle's engines behind one PitchEngine, so that the window can
// change the voice while it runs. Both hear every block (the one not chosen
// into a scratch block), so that a change plays on without a gap or an echo
// of old sound, and the classic engine gets exactly the calls it got alone.
// Settings go to both; answers, pitch range and delay are the chosen one's.
// Not thread-safe: every call from the window's thread.

#include "voicechanger/PitchEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <filesystem>
#include <vector>

namespace tweetle {

class VoiceSwitch final : public PitchEngine {
public:
    explicit VoiceSwitch(Voice voice);

    void setVoice(Voice voice) { voice_ = voice; }
    Voice voice() const { return voice_; }

    EngineResult setChannels(int channels) override;
    EngineResult setSampleRate(int samplesPerSecond) override;
    void setOutputBlockBytes(std::uint32_t bytes) override;
    EngineResult setSemitoneShift(int semitones) override;
    std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) override;
    void setTrimBudget(std::uint32_t frames) override;
    std::uint32_t latencyFrames() const override { return chosen().latencyFrames(); }
    int lowestPitch() const override { return chosen().lowestPitch(); }
    int highestPitch() const override { return chosen().highestPitch(); }

private:
    PitchEngine& chosen() const { return voice_ == Voice::Natural ? *natural_ : *classic_; }
    PitchEngine& other() const { return voice_ == Voice::Natural ? *classic_ : *natural_; }

    std::unique_ptr<PitchEngine> classic_;
    std::unique_ptr<PitchEngine> natural_;
    Voice voice_;
    std::vector<std::int16_t> scratch_;  // the other engine's block, sized with the output block
};

// The voice kept in the settings file (`file`, the registry stand-in), or
// nothing when none is kept or the file cannot be read.
std::optional<Voice> storedVoice(const std::filesystem::path& file);
// Keeps `voice` there; false when it could not be written.
bool storeVoice(const std::filesystem::path& file, Voice voice);

}  // namespace tweetle
