#include "chorus/FileMode.h"

#include "chorus/SliderSettings.h"
#include "chorus/dosfft.h"

#include "filemode/FilePipeline.h"
#include "filemode/FileRun.h"
#include "filemode/OutputTarget.h"
#include "filemode/ProgressBar.h"
#include "filemode/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chorus {

namespace {

constexpr int kCoreRate = 22050;
constexpr std::size_t kReadFrames = 16384;
// Below, one input sample grows into more than 22 chorus samples (a few
// bytes of input into gigabytes of output); above, 45 input samples make one.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1000000;

// The chorus works in 8 bits; rounding to nearest, ties to even, as the
// chorus rounds everywhere.
std::uint8_t toEightBit(float x)
{
    const long v = std::lrint(static_cast<double>(x) * 128.0) + 128;
    return static_cast<std::uint8_t>(std::clamp<long>(v, 0, 255));
}

std::int16_t toSixteenBit(float x)
{
    const long v = std::lrint(static_cast<double>(x) * 32768.0);
    return static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
}

// The input taken to 22050 Hz 8-bit mono, sung, and taken back to 16 bits
// (at the input's rate with --keep-rate), between the pipeline's threads:
// never more out than the input read so far, and at the end exactly as long
// as the input.
class SingEffect {
public:
    // Throws filemode::RunError (naming `name`) for a rate out of range.
    SingEffect(const VoiceSettings& voices, int rate, int channels, bool keepRate, const std::string& name)
        : chorus_(voices), rate_(rate), channels_(static_cast<std::size_t>(channels)), convert_(rate != kCoreRate),
          keepRate_(keepRate && convert_), mono_(kReadFrames)
    {
        if (rate < kMinRate || rate > kMaxRate)
            throw filemode::RunError("cannot sing " + name + ": " + std::to_string(rate) + " Hz (harmonette takes " +
                                     std::to_string(kMinRate) + " ... " + std::to_string(kMaxRate) + " Hz)");
        if (convert_)
            down_.emplace(rate, kCoreRate);
        if (keepRate_)
            up_.emplace(kCoreRate, rate);
    }

    int outRate() const { return keepRate_ ? rate_ : kCoreRate; }

    void feed(const float* frames, std::size_t got, std::vector<std::int16_t>& out)
    {
        read_ += got;
        if (mono_.size() < got)
            mono_.resize(got);
        for (std::size_t i = 0; i < got; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels_; ++c)
                sum += frames[i * channels_ + c];
            mono_[i] = sum / static_cast<float>(channels_);
        }
        if (down_)
            down_->process(mono_.data(), got, core_);
        else
            core_.assign(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(got));
        toCore();
        emit(coreFrames(read_), keepRate_ ? read_ : coreFrames(read_), out);
    }

    // The end: what the converter holds, the last block filled with silence,
    // then exactly as many frames as the input lasts.
    void finish(std::vector<std::int16_t>& out)
    {
        if (down_) {
            down_->finish(core_);
            toCore();
        }
        chorus_.finish(sung_);
        const std::uint64_t coreTotal =
            convert_ ? static_cast<std::uint64_t>(std::llround(static_cast<double>(read_) * kCoreRate / rate_)) : read_;
        if (sung_.size() + handed_ < coreTotal)
            sung_.resize(static_cast<std::size_t>(coreTotal - handed_), std::uint8_t{128});
        const std::uint64_t outTotal = keepRate_ ? read_ : coreTotal;
        emit(coreTotal, outTotal, out);
        if (keepRate_) {
            up_->finish(raised_);
            for (float x : raised_)
                pending_.push_back(toSixteenBit(x));
        }
        if (pending_.size() + put_ < outTotal)
            pending_.resize(static_cast<std::size_t>(outTotal - put_), 0);
        emit(coreTotal, outTotal, out);
    }

private:
    std::uint64_t coreFrames(std::uint64_t count) const
    {
        return convert_ ? count * kCoreRate / static_cast<std::uint64_t>(rate_) : count;
    }

    void toCore()
    {
        eight_.clear();
        for (float x : core_)
            eight_.push_back(toEightBit(x));
        core_.clear();
        chorus_.feed(eight_.data(), eight_.size(), sung_);
    }

    // Hands on at most `coreLimit` chorus samples in all and puts out at most
    // `outLimit` frames in all; nothing ready is dropped before the end.
    void emit(std::uint64_t coreLimit, std::uint64_t outLimit, std::vector<std::int16_t>& out)
    {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(sung_.size(), coreLimit > handed_ ? coreLimit - handed_ : 0));
        handed_ += take;
        if (keepRate_) {
            widened_.clear();
            for (std::size_t i = 0; i < take; ++i)
                widened_.push_back((static_cast<float>(sung_[i]) - 128.0f) / 128.0f);
            up_->process(widened_.data(), widened_.size(), raised_);
            for (float x : raised_)
                pending_.push_back(toSixteenBit(x));
            raised_.clear();
        } else {
            for (std::size_t i = 0; i < take; ++i)
                pending_.push_back(static_cast<std::int16_t>((sung_[i] - 128) * 256));
        }
        sung_.erase(sung_.begin(), sung_.begin() + static_cast<std::ptrdiff_t>(take));
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(pending_.size(), outLimit > put_ ? outLimit - put_ : 0));
        out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        put_ += n;
    }

    ChorusStream chorus_;
    int rate_;
    std::size_t channels_;
    bool convert_;
    bool keepRate_;
    std::optional<filemode::Resampler> down_;
    std::optional<filemode::Resampler> up_;
    std::vector<float> mono_;
    std::vector<float> core_;            // 22050 Hz, before 8 bits
    std::vector<std::uint8_t> eight_;    // 22050 Hz, 8 bits
    std::vector<std::uint8_t> sung_;     // the chorus's blocks, not yet handed on
    std::vector<float> widened_;         // handed-on blocks, for the way back up
    std::vector<float> raised_;          // at the input's rate
    std::vector<std::int16_t> pending_;  // for the file, not yet put out
    std::uint64_t read_ = 0;             // input frames
    std::uint64_t handed_ = 0;           // chorus samples handed on
    std::uint64_t put_ = 0;              // frames put out
};

}  // namespace

std::string versionText()
{
    return std::string("harmonette ") + VE_VERSION + "\n";
}

ChorusStream::ChorusStream(const VoiceSettings& voices) : voices_(voices), feeder_(kBlock, std::uint8_t{128})
{
    if (dosfft::fftsize != kBlock)
        dosfft::initfft(kBlock);
}

void ChorusStream::runBlock(const std::uint8_t* block, std::vector<std::uint8_t>& out)
{
    std::memcpy(samples, block, kBlock);
    transform(voices_);
    out.insert(out.end(), samples, samples + kBlock);
}

void ChorusStream::feed(const std::uint8_t* in, std::size_t count, std::vector<std::uint8_t>& out)
{
    feeder_.feed(in, count, [&](const std::uint8_t* block) { runBlock(block, out); });
}

void ChorusStream::finish(std::vector<std::uint8_t>& out)
{
    feeder_.finish([&](const std::uint8_t* block) { runBlock(block, out); });
}

VoiceSettings fileVoices(
    const std::optional<std::vector<int>>& positions, const std::filesystem::path& registryFile, std::string* warning)
{
    VoiceSettings voices{};
    if (positions) {
        for (std::size_t i = 0; i < positions->size() && i < voices.size(); ++i)
            voices[i] = VoiceSetting{true, (*positions)[i]};
        return voices;
    }
    for (VoiceSetting& v : voices)
        v = VoiceSetting{true, 100};
    if (registryFile.empty())
        return voices;
    const StoredPositions stored = SliderSettings(registryFile).load();
    for (std::size_t i = 0; i < stored.positions.size() && i < voices.size(); ++i) {
        // The slider keeps a stored position within its range.
        voices[i].position = std::clamp(stored.positions[i], kVoiceMin, kVoiceMax);
    }
    if (!stored.error.empty() && warning) {
        std::string why = stored.error;
        while (!why.empty() && why.back() == '.')
            why.pop_back();
        *warning = registryFile.string() + ": " + why;
    }
    return voices;
}

int singFile(
    const HarmonetteCommand& command, const filemode::Console& console, const std::filesystem::path& registryFile)
{
    filemode::OutputTarget target = filemode::checkTarget(command.input, command.output);
    const filemode::Container container = target.container;

    std::string warning;
    const VoiceSettings voices = fileVoices(command.voices, registryFile, &warning);
    if (!warning.empty())
        std::fprintf(console.err, "harmonette: %s; the voices after it stay at 100\n", warning.c_str());

    filemode::SoundReader reader(command.input, console);
    const filemode::SoundFormat format = reader.format();
    SingEffect effect(voices, format.rate, format.channels, command.keepRate, reader.name());
    const int subtype = filemode::outputSubtype(container, command.keepRate ? filemode::kPcm16 : filemode::kPcmU8);
    filemode::SoundWriter writer(std::move(target), subtype, effect.outRate(), 1, console);
    filemode::ProgressBar bar(console.err, console.terminal, static_cast<double>(format.frames) / format.rate);
    filemode::runPipeline<float>(reader, effect, writer, bar, kReadFrames, "harmonette", console.err);
    return filemode::kExitOk;
}

std::optional<int> runWithoutWindow(int argc, const char* const* argv, const filemode::Console& console,
    const std::filesystem::path& registryFile, HarmonetteCommand& window)
{
    return filemode::runCommand(
        "harmonette", parseCommandLine, helpText, versionText,
        [&registryFile](const HarmonetteCommand& command, const filemode::Console& c) {
            return singFile(command, c, registryFile);
        },
        argc, argv, console, window);
}

}  // namespace chorus
