#pragma once
// Both of tweetle's engines behind one PitchEngine, so that the window can
// change the voice while it runs. Only the chosen engine hears the blocks: the
// other would double the work. A change starts the newly chosen engine afresh
// with the settings given so far, so that it plays no sound left from the last
// time it was chosen; the classic engine chosen from the start gets exactly
// the calls it gets alone. Answers, pitch range and delay are the chosen one's.
// Not thread-safe: every call from the window's thread.

#include "voicechanger/PitchEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <filesystem>

namespace tweetle {

class VoiceSwitch final : public PitchEngine {
public:
    explicit VoiceSwitch(Voice voice);

    // A different voice starts afresh; the same one plays on.
    void setVoice(Voice voice);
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
    bool lowDelay() const override { return chosen().lowDelay(); }

private:
    PitchEngine& chosen() const { return *engine_; }

    Voice voice_;
    std::unique_ptr<PitchEngine> engine_;
    // The settings as given, replayed in this order into a fresh engine.
    std::optional<int> channels_;
    std::optional<int> sampleRate_;
    std::optional<std::uint32_t> blockBytes_;
    std::optional<int> semitones_;
};

// The voice kept in the settings file (`file`, the registry stand-in), or
// nothing when none is kept or the file cannot be read.
std::optional<Voice> storedVoice(const std::filesystem::path& file);
// Keeps `voice` there; false when it could not be written.
bool storeVoice(const std::filesystem::path& file, Voice voice);

}  // namespace tweetle
