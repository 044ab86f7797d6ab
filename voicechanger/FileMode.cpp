#include "FileMode.h"

#include "PitchEngine.h"

#include "filemode/OptionTable.h"
#include "filemode/ProgressBar.h"

#include "pitch/PitchShifter.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace tweetle {

namespace {

constexpr std::size_t kReadFrames = 16384;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1000000;

void writeText(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string versionText()
{
    return std::string("tweetle ") + VE_VERSION + "\n";
}

LiveStream::LiveStream(int rate, int channels, int semitones, const std::string& name)
    : engine_(std::make_unique<pitch::PitchShifter>()), channels_(static_cast<std::size_t>(channels)),
      block_(kBlockFrames * static_cast<std::size_t>(channels)),
      played_(std::max<std::size_t>(kBlockFrames, 32) * static_cast<std::size_t>(channels))
{
    // The order the window configures the engine in.
    if (!engine_->setChannels(channels))
        throw filemode::RunError(
            "cannot change " + name + ": " + std::to_string(channels) + " channels (tweetle takes 1 or 2)");
    if (!engine_->setSampleRate(rate))
        throw filemode::RunError("cannot change " + name + ": " + std::to_string(rate) + " Hz (tweetle takes " +
                                 std::to_string(kMinRate) + " ... " + std::to_string(kMaxRate) + " Hz)");
    engine_->setOutputBlockBytes(static_cast<std::uint32_t>(kBlockFrames * 2 * channels_));
    if (!engine_->setSemitoneShift(semitones))
        throw filemode::RunError("cannot change " + name + ": pitch " + std::to_string(semitones) +
                                 " does not work at " + std::to_string(rate) + " Hz");
}

LiveStream::~LiveStream() = default;

void LiveStream::runBlock(std::vector<std::int16_t>& out)
{
    const std::uint32_t frames = engine_->process(played_.data(), block_.data(), kBlockFrames);
    out.insert(out.end(), played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
    streamFrames_ += frames;
    held_ = 0;
}

void LiveStream::feed(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out)
{
    while (frames > 0) {
        const std::size_t take = std::min<std::size_t>(frames, kBlockFrames - held_);
        std::memcpy(block_.data() + held_ * channels_, in, take * channels_ * sizeof(std::int16_t));
        held_ += take;
        in += take * channels_;
        frames -= take;
        if (held_ == kBlockFrames)
            runBlock(out);
    }
}

void LiveStream::drain(std::uint64_t inputFrames, std::vector<std::int16_t>& out)
{
    if (held_ > 0) {
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(held_ * channels_), block_.end(), 0);
        runBlock(out);
    }
    std::fill(block_.begin(), block_.end(), 0);
    // Every block adds input, and a splice's worth of it adds output, so the
    // stream always reaches the length; the bound only guards a broken engine.
    const std::uint64_t limit = inputFrames / kBlockFrames + 100000;
    for (std::uint64_t blocks = 0; streamFrames_ < inputFrames; ++blocks) {
        if (blocks > limit)
            throw filemode::RunError("the pitch engine stopped producing sound");
        runBlock(out);
    }
}

int shiftFile(const TweetleCommand& command, const filemode::Console& console)
{
    const std::string& in = command.input;
    const std::string& outPath = command.output;
    const std::optional<filemode::Container> container = filemode::containerFor(outPath);
    if (!container)
        throw filemode::RunError("cannot write " + outPath + ": unknown format (name it .wav or .flac)");
    if (in != "-" && outPath != "-" && filemode::sameFile(in, outPath))
        throw filemode::RunError("cannot write " + outPath + ": it is the input file");

    filemode::SoundReader reader(in, console);
    const filemode::SoundFormat format = reader.format();
    LiveStream stream(format.rate, format.channels, command.pitch.value_or(kDefaultPitch), reader.name());
    filemode::SoundWriter writer(
        outPath, *container, filemode::outputSubtype(*container, format.format), format.rate, format.channels, console);
    filemode::ProgressBar bar(console.err, console.terminal, static_cast<double>(format.frames) / format.rate);

    const std::size_t channels = static_cast<std::size_t>(format.channels);
    std::vector<std::int16_t> input(kReadFrames * channels);
    std::vector<std::int16_t> output;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // Never more out than in so far: the file ends with the input.
    const auto put = [&](std::uint64_t limit) {
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(output.size() / channels, limit - written));
        if (frames == 0)
            return;
        writer.write16(output.data(), frames);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(frames * channels));
        written += frames;
    };
    for (;;) {
        const std::size_t got = reader.read16(input.data(), kReadFrames);
        if (got == 0)
            break;
        read += got;
        stream.feed(input.data(), got, output);
        put(read);
        bar.update(static_cast<double>(read) / format.rate);
    }
    stream.drain(read, output);
    put(read);
    writer.commit();
    bar.finish();
    return filemode::kExitOk;
}

std::optional<int> runWithoutWindow(
    int argc, const char* const* argv, const filemode::Console& console, TweetleCommand& window)
{
    TweetleCommand command;
    try {
        command = parseCommandLine(argc, argv);
    } catch (const filemode::CommandLineError& e) {
        if (e.status() == filemode::kExitUsage)
            std::fprintf(console.err, "tweetle: %s (see tweetle --help)\n", e.what());
        else
            std::fprintf(console.err, "tweetle: %s\n", e.what());
        return e.status();
    }
    switch (command.run) {
    case TweetleCommand::Run::Window:
        window = std::move(command);
        return std::nullopt;
    case TweetleCommand::Run::Help:
        writeText(console.outFd, helpText());
        return filemode::kExitOk;
    case TweetleCommand::Run::Version:
        writeText(console.outFd, versionText());
        return filemode::kExitOk;
    case TweetleCommand::Run::File:
        break;
    }
    // A closed pipe or a file size limit is reported like any failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return shiftFile(command, console);
    } catch (const filemode::RunError& e) {
        std::fprintf(console.err, "tweetle: %s\n", e.what());
        return filemode::kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(console.err, "tweetle: out of memory\n");
        return filemode::kExitFailure;
    }
}

}  // namespace tweetle
