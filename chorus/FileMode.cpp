#include "FileMode.h"

#include "SliderSettings.h"
#include "dosfft.h"

#include "filemode/OptionTable.h"
#include "filemode/FileRun.h"
#include "filemode/ProgressBar.h"
#include "filemode/Resampler.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

namespace chorus {

namespace {

constexpr int kCoreRate = 22050;
constexpr std::size_t kReadFrames = 16384;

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

}  // namespace

std::string versionText()
{
    return std::string("harmonette ") + VE_VERSION + "\n";
}

ChorusStream::ChorusStream(const VoiceSettings& voices) : voices_(voices)
{
    if (dosfft::fftsize != kBlock)
        dosfft::initfft(kBlock);
}

void ChorusStream::runBlock(std::vector<std::uint8_t>& out)
{
    std::memcpy(samples, block_.data(), kBlock);
    transform(voices_);
    out.insert(out.end(), samples, samples + kBlock);
    held_ = 0;
}

void ChorusStream::feed(const std::uint8_t* in, std::size_t count, std::vector<std::uint8_t>& out)
{
    while (count > 0) {
        const std::size_t take = std::min<std::size_t>(count, kBlock - held_);
        std::memcpy(block_.data() + held_, in, take);
        held_ += take;
        in += take;
        count -= take;
        if (held_ == static_cast<std::size_t>(kBlock))
            runBlock(out);
    }
}

void ChorusStream::finish(std::vector<std::uint8_t>& out)
{
    if (held_ == 0)
        return;
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(held_), block_.end(), std::uint8_t{128});
    runBlock(out);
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
    const std::string& in = command.input;
    const std::string& outPath = command.output;
    const std::optional<filemode::Container> container = filemode::containerFor(outPath);
    if (!container)
        throw filemode::RunError("cannot write " + outPath + ": unknown format (name it .wav or .flac)");
    if (in != "-" && outPath != "-" && filemode::sameFile(in, outPath))
        throw filemode::RunError("cannot write " + outPath + ": it is the input file");

    std::string warning;
    const VoiceSettings voices = fileVoices(command.voices, registryFile, &warning);
    if (!warning.empty())
        std::fprintf(console.err, "harmonette: %s; the voices after it stay at 100\n", warning.c_str());

    filemode::SoundReader reader(in, console);
    const filemode::SoundFormat format = reader.format();
    const int rate = format.rate;
    const bool convert = rate != kCoreRate;
    const bool keepRate = command.keepRate && convert;
    std::optional<filemode::Resampler> down;
    std::optional<filemode::Resampler> up;
    if (convert)
        down.emplace(rate, kCoreRate);
    if (keepRate)
        up.emplace(kCoreRate, rate);
    const int outRate = keepRate ? rate : kCoreRate;
    const int subtype = filemode::outputSubtype(*container, command.keepRate ? filemode::kPcm16 : filemode::kPcmU8);
    filemode::SoundWriter writer(outPath, *container, subtype, outRate, 1, console);
    filemode::ProgressBar bar(console.err, console.terminal, static_cast<double>(format.frames) / rate);
    ChorusStream chorus(voices);

    const std::size_t channels = static_cast<std::size_t>(format.channels);
    std::vector<float> frames(kReadFrames * channels);
    std::vector<float> mono(kReadFrames);
    std::vector<float> core;            // 22050 Hz, before 8 bits
    std::vector<std::uint8_t> eight;    // 22050 Hz, 8 bits
    std::vector<std::uint8_t> sung;     // the chorus's blocks, not yet handed on
    std::vector<float> widened;         // handed-on blocks, for the way back up
    std::vector<float> raised;          // at the input's rate
    std::vector<std::int16_t> pending;  // for the file, not yet written
    std::uint64_t read = 0;             // input frames
    std::uint64_t handed = 0;           // chorus samples handed on
    std::uint64_t put = 0;              // frames written

    const auto toCore = [&](std::size_t count) {
        eight.clear();
        for (std::size_t i = 0; i < count; ++i)
            eight.push_back(toEightBit(core[i]));
        core.clear();
        chorus.feed(eight.data(), eight.size(), sung);
    };
    // Hands on at most `coreLimit` chorus samples in all and writes at most
    // `outLimit` frames in all; nothing ready is dropped before the end.
    const auto emit = [&](std::uint64_t coreLimit, std::uint64_t outLimit) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(sung.size(), coreLimit > handed ? coreLimit - handed : 0));
        handed += take;
        if (keepRate) {
            widened.clear();
            for (std::size_t i = 0; i < take; ++i)
                widened.push_back((static_cast<float>(sung[i]) - 128.0f) / 128.0f);
            up->process(widened.data(), widened.size(), raised);
            for (float x : raised)
                pending.push_back(toSixteenBit(x));
            raised.clear();
        } else {
            for (std::size_t i = 0; i < take; ++i)
                pending.push_back(static_cast<std::int16_t>((sung[i] - 128) * 256));
        }
        sung.erase(sung.begin(), sung.begin() + static_cast<std::ptrdiff_t>(take));
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), outLimit > put ? outLimit - put : 0));
        writer.write16(pending.data(), n);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        put += n;
    };
    const auto coreFrames = [&](std::uint64_t count) {
        return convert ? count * kCoreRate / static_cast<std::uint64_t>(rate) : count;
    };

    for (;;) {
        const std::size_t got = reader.readFloat(frames.data(), kReadFrames);
        if (got == 0)
            break;
        read += got;
        for (std::size_t i = 0; i < got; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frames[i * channels + c];
            mono[i] = sum / static_cast<float>(channels);
        }
        if (down)
            down->process(mono.data(), got, core);
        else
            core.assign(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(got));
        toCore(core.size());
        emit(coreFrames(read), keepRate ? read : coreFrames(read));
        bar.update(static_cast<double>(read) / rate);
    }

    // The end: what the converter holds, the last block filled with silence,
    // then exactly as many frames as the input lasts.
    if (down) {
        down->finish(core);
        toCore(core.size());
    }
    chorus.finish(sung);
    const std::uint64_t coreTotal =
        convert ? static_cast<std::uint64_t>(std::llround(static_cast<double>(read) * kCoreRate / rate)) : read;
    if (sung.size() + handed < coreTotal)
        sung.resize(static_cast<std::size_t>(coreTotal - handed), std::uint8_t{128});
    const std::uint64_t outTotal = keepRate ? read : coreTotal;
    emit(coreTotal, outTotal);
    if (keepRate) {
        up->finish(raised);
        for (float x : raised)
            pending.push_back(toSixteenBit(x));
    }
    if (pending.size() + put < outTotal)
        pending.resize(static_cast<std::size_t>(outTotal - put), 0);
    emit(coreTotal, outTotal);
    writer.commit();
    bar.finish();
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
