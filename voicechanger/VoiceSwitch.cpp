#include "voicechanger/VoiceSwitch.h"

#include "platform/desktop/Registry.h"

namespace tweetle {

namespace {

constexpr std::string_view kSettingsKey = "SOFTWARE\\VELDRIN\\TWEETLE";
constexpr std::string_view kVoiceValue = "Voice";

}  // namespace

VoiceSwitch::VoiceSwitch(Voice voice)
    : classic_(makePitchShifterEngine()), natural_(makeNaturalVoiceEngine()), voice_(voice)
{ }

EngineResult VoiceSwitch::setChannels(int channels)
{
    static_cast<void>(other().setChannels(channels));
    return chosen().setChannels(channels);
}

EngineResult VoiceSwitch::setSampleRate(int samplesPerSecond)
{
    static_cast<void>(other().setSampleRate(samplesPerSecond));
    return chosen().setSampleRate(samplesPerSecond);
}

void VoiceSwitch::setOutputBlockBytes(std::uint32_t bytes)
{
    classic_->setOutputBlockBytes(bytes);
    natural_->setOutputBlockBytes(bytes);
    scratch_.assign(bytes / 2 + 1, 0);
}

EngineResult VoiceSwitch::setSemitoneShift(int semitones)
{
    // The natural voice refuses what lies beyond its range; it keeps its last pitch.
    static_cast<void>(other().setSemitoneShift(semitones));
    return chosen().setSemitoneShift(semitones);
}

std::uint32_t VoiceSwitch::process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames)
{
    if (!scratch_.empty())
        static_cast<void>(other().process(scratch_.data(), in, frames));
    return chosen().process(out, in, frames);
}

void VoiceSwitch::setTrimBudget(std::uint32_t frames)
{
    classic_->setTrimBudget(frames);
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
    return std::nullopt;
}

bool storeVoice(const std::filesystem::path& file, Voice voice)
{
    if (file.empty())
        return false;
    platform::Registry registry(file);
    if (!registry.openKey(kSettingsKey, true))
        return false;
    return registry.writeString(kVoiceValue, voice == Voice::Natural ? "natural" : "classic") && registry.closeKey();
}

}  // namespace tweetle
