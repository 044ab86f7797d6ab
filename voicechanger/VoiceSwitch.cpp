/*
 * Passes each call to the engine of the chosen voice and remembers the settings, so that a change
 * of voice can build a new engine and replay them. The free functions keep the choice in the
 * settings file as the word "natural" or "classic".
 */
#include "voicechanger/VoiceSwitch.h"

#include "platform/desktop/Registry.h"

namespace tweetle {

namespace {

constexpr std::string_view kSettingsKey = "SOFTWARE\\VELDRIN\\TWEETLE";
constexpr std::string_view kVoiceValue = "Voice";

}  // namespace

namespace {

std::unique_ptr<PitchEngine> makeEngine(Voice voice)
{
    return voice == Voice::Natural ? makeNaturalVoiceEngine() : makePitchShifterEngine();
}

}  // namespace

VoiceSwitch::VoiceSwitch(Voice voice) : voice_(voice), engine_(makeEngine(voice))
{ }

void VoiceSwitch::setVoice(Voice voice)
{
    // Returning early keeps the running engine and the sound it still holds.
    if (voice == voice_)
        return;
    voice_ = voice;
    // The assignment destroys the previous engine with any sound left in it.
    engine_ = makeEngine(voice);
    // The order the engines rely on; a setting the new engine refuses leaves its own.
    if (channels_)
        static_cast<void>(engine_->setChannels(*channels_));
    if (sampleRate_)
        static_cast<void>(engine_->setSampleRate(*sampleRate_));
    if (blockBytes_)
        engine_->setOutputBlockBytes(*blockBytes_);
    // An optional tells a pitch of 0, which is replayed, from one never given, which leaves the
    // engine's own.
    if (semitones_)
        static_cast<void>(engine_->setSemitoneShift(*semitones_));
}

EngineResult VoiceSwitch::setChannels(int channels)
{
    // Recorded whatever the engine answers, since the other voice's engine may accept a value that
    // this one refuses.
    channels_ = channels;
    return engine_->setChannels(channels);
}

EngineResult VoiceSwitch::setSampleRate(int samplesPerSecond)
{
    sampleRate_ = samplesPerSecond;
    return engine_->setSampleRate(samplesPerSecond);
}

void VoiceSwitch::setOutputBlockBytes(std::uint32_t bytes)
{
    blockBytes_ = bytes;
    engine_->setOutputBlockBytes(bytes);
}

EngineResult VoiceSwitch::setSemitoneShift(int semitones)
{
    // Suppose the natural voice refuses 20: the number is still kept, and tried again when the
    // classic voice is chosen.
    semitones_ = semitones;
    return engine_->setSemitoneShift(semitones);
}

std::uint32_t VoiceSwitch::process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames)
{
    return engine_->process(out, in, frames);
}

void VoiceSwitch::setTrimBudget(std::uint32_t frames)
{
    // Not remembered, unlike the settings above, so a fresh engine does not get it replayed.
    engine_->setTrimBudget(frames);
}

std::optional<Voice> storedVoice(const std::filesystem::path& file)
{
    if (file.empty())
        return std::nullopt;
    try {
        platform::Registry registry(file);
        if (!registry.openKey(kSettingsKey, false))
            return std::nullopt;
        const std::string value = registry.readString(kVoiceValue);
        if (value == "natural")
            return Voice::Natural;
        if (value == "classic")
            return Voice::Classic;
    } catch (const platform::RegistryError&) { }
    // An unknown word and a RegistryError both end here, so the caller sees them as no stored
    // choice.
    return std::nullopt;
}

bool storeVoice(const std::filesystem::path& file, Voice voice)
{
    if (file.empty())
        return false;
    platform::Registry registry(file);
    if (!registry.openKey(kSettingsKey, true))
        return false;
    // The words must match those that storedVoice compares. Success needs both the write and the
    // closing of the key; after a failed write closeKey() is not called.
    return registry.writeString(kVoiceValue, voice == Voice::Natural ? "natural" : "classic") && registry.closeKey();
}

}  // namespace tweetle
