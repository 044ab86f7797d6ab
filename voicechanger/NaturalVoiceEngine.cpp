#include "voicechanger/PitchEngine.h"

#include "pitch/NaturalVoice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace tweetle {

namespace {

static_assert(
    kNaturalPitchMin == pitch::NaturalVoice::kMinSemitones && kNaturalPitchMax == pitch::NaturalVoice::kMaxSemitones);

// The natural voice behind the loop's interface. Two channels run as two voices
// on the deinterleaved samples, through fixed buffers, so that no call allocates.
class NaturalVoiceEngine final : public PitchEngine {
public:
    EngineResult setChannels(int channels) override
    {
        if (channels != 1 && channels != 2)
            return EngineResult::ChannelsRefused;
        if (channels != channels_) {
            channels_ = channels;
            for (pitch::NaturalVoice& v : voices_)
                v.reset();
        }
        return EngineResult::Accepted;
    }
    EngineResult setSampleRate(int samplesPerSecond) override
    {
        if (samplesPerSecond < pitch::NaturalVoice::kMinSampleRate ||
            samplesPerSecond > pitch::NaturalVoice::kMaxSampleRate)
            return EngineResult::SampleRateRefused;
        for (pitch::NaturalVoice& v : voices_)
            v.setSampleRate(samplesPerSecond);
        return EngineResult::Accepted;
    }
    void setOutputBlockBytes(std::uint32_t bytes) override { blockBytes_ = bytes; }
    EngineResult setSemitoneShift(int semitones) override
    {
        if (semitones < kNaturalPitchMin || semitones > kNaturalPitchMax)
            return EngineResult::PitchRefused;
        for (pitch::NaturalVoice& v : voices_)
            v.setSemitoneShift(semitones);
        return EngineResult::Accepted;
    }
    // Every input frame goes through the voice, so that it keeps time; the caller
    // hands blocks no larger than its output block, and frames beyond it are not
    // written.
    std::uint32_t process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames) override
    {
        const std::uint32_t written = std::min(frames, blockBytes_ / (2u * static_cast<std::uint32_t>(channels_)));
        if (channels_ == 1) {
            voices_[0].process(in, out, written);
            for (std::uint32_t done = written; done < frames;) {
                const auto n = std::min<std::uint32_t>(frames - done, kChunk);
                voices_[0].process(in + done, split_[0].data(), n);
                done += n;
            }
            return written;
        }
        for (std::uint32_t done = 0; done < frames;) {
            const auto n = std::min<std::uint32_t>(frames - done, kChunk);
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::uint32_t i = 0; i < n; ++i)
                    split_[c][i] = in[2 * (done + i) + c];
                voices_[c].process(split_[c].data(), split_[c].data() + kChunk, n);
            }
            for (std::uint32_t i = 0; i < n && done + i < written; ++i) {
                out[2 * (done + i)] = split_[0][kChunk + i];
                out[2 * (done + i) + 1] = split_[1][kChunk + i];
            }
            done += n;
        }
        return written;
    }
    std::uint32_t latencyFrames() const override { return voices_[0].latencyFrames(); }
    int lowestPitch() const override { return kNaturalPitchMin; }
    int highestPitch() const override { return kNaturalPitchMax; }

private:
    static constexpr std::uint32_t kChunk = 1024;

    int channels_ = 1;
    std::uint32_t blockBytes_ = std::numeric_limits<std::uint32_t>::max();
    std::array<pitch::NaturalVoice, 2> voices_;
    // Per channel: kChunk input frames, then kChunk output frames.
    std::array<std::array<std::int16_t, 2 * kChunk>, 2> split_{};
};

}  // namespace

std::unique_ptr<PitchEngine> makeNaturalVoiceEngine()
{
    return std::make_unique<NaturalVoiceEngine>();
}

}  // namespace tweetle
