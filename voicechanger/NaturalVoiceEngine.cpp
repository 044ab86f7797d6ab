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
        return trimQuiet(out, shift(out, in, frames));
    }
    // The voice has no splices; delay queued after it is won back in quiet blocks instead.
    void setTrimBudget(std::uint32_t frames) override { trimBudget_ = frames; }
    std::uint32_t latencyFrames() const override { return voices_[0].latencyFrames(); }
    int lowestPitch() const override { return kNaturalPitchMin; }
    int highestPitch() const override { return kNaturalPitchMax; }
    bool lowDelay() const override { return true; }

private:
    static constexpr std::uint32_t kChunk = 1024;
    // A block whose samples all stay below this (-42 dBFS) is quiet: frames
    // cut there are not heard.
    static constexpr int kQuietPeak = 256;
    // The cut's cross-fade, in frames.
    static constexpr std::uint32_t kTrimFade = 32;

    std::uint32_t shift(std::int16_t* out, const std::int16_t* in, std::uint32_t frames)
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

    // Takes up to half of a quiet block of `frames` frames off its end, its
    // last kTrimFade frames cross-faded into what was cut, so that the next
    // block follows on; returns the frames left.
    std::uint32_t trimQuiet(std::int16_t* out, std::uint32_t frames)
    {
        if (trimBudget_ == 0 || frames < 2 * kTrimFade)
            return frames;
        const std::size_t samples = std::size_t{frames} * static_cast<std::size_t>(channels_);
        if (std::any_of(out, out + samples, [](std::int16_t s) { return s >= kQuietPeak || s <= -kQuietPeak; }))
            return frames;
        const std::uint32_t cut = std::min(trimBudget_, frames / 2);
        const std::uint32_t fadeFrom = frames - cut - kTrimFade;
        const auto ch = static_cast<std::size_t>(channels_);
        for (std::uint32_t j = 0; j < kTrimFade; ++j) {
            const int w = static_cast<int>(j + 1);
            for (std::size_t c = 0; c < ch; ++c) {
                const std::size_t kept = (fadeFrom + j) * ch + c;
                const std::size_t next = (fadeFrom + cut + j) * ch + c;
                out[kept] =
                    static_cast<std::int16_t>((out[kept] * (static_cast<int>(kTrimFade) + 1 - w) + out[next] * w) /
                                              (static_cast<int>(kTrimFade) + 1));
            }
        }
        trimBudget_ -= cut;
        return frames - cut;
    }

    int channels_ = 1;
    std::uint32_t trimBudget_ = 0;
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
