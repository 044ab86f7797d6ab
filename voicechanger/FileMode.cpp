#include "FileMode.h"

#include "PitchEngine.h"

#include "filemode/ChunkQueue.h"
#include "filemode/OptionTable.h"
#include "filemode/FileRun.h"
#include "filemode/ProgressBar.h"

#include "pitch/PitchShifter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <thread>

namespace tweetle {

namespace {

constexpr std::size_t kReadFrames = 32768;
constexpr std::size_t kQueuedChunks = 4;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1000000;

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

    // Reading and writing run on threads of their own, the engine on this one.
    using Chunk = std::vector<std::int16_t>;
    const std::size_t channels = static_cast<std::size_t>(format.channels);
    filemode::ChunkQueue<Chunk> inQueue(kQueuedChunks);
    filemode::ChunkQueue<Chunk> outQueue(kQueuedChunks);
    std::exception_ptr readError;
    std::exception_ptr writeError;
    std::atomic<bool> writeFailed{false};
    std::thread readerThread([&] {
        try {
            for (;;) {
                Chunk chunk(kReadFrames * channels);
                const std::size_t got = reader.read16(chunk.data(), kReadFrames);
                if (got == 0)
                    break;
                chunk.resize(got * channels);
                if (!inQueue.push(std::move(chunk)))
                    break;
            }
        } catch (...) {
            readError = std::current_exception();
        }
        inQueue.close();
    });
    std::thread writerThread([&] {
        try {
            while (std::optional<Chunk> chunk = outQueue.pop())
                writer.write16(chunk->data(), chunk->size() / channels);
        } catch (...) {
            writeError = std::current_exception();
            writeFailed = true;
            outQueue.close();
            inQueue.close();
        }
    });
    // Both threads end before anything they use goes, on every way out.
    struct Joiner {
        filemode::ChunkQueue<Chunk>& in;
        filemode::ChunkQueue<Chunk>& out;
        std::thread& reading;
        std::thread& writing;
        void join()
        {
            out.close();
            if (writing.joinable())
                writing.join();
            in.close();
            if (reading.joinable())
                reading.join();
        }
        ~Joiner() { join(); }
    } joiner{inQueue, outQueue, readerThread, writerThread};

    Chunk output;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // Never more out than in so far: the file ends with the input.
    const auto put = [&](std::uint64_t limit) {
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(output.size() / channels, limit - written));
        if (frames == 0)
            return;
        Chunk rest(output.begin() + static_cast<std::ptrdiff_t>(frames * channels), output.end());
        output.resize(frames * channels);
        outQueue.push(std::move(output));
        output = std::move(rest);
        written += frames;
    };
    while (std::optional<Chunk> chunk = inQueue.pop()) {
        const std::size_t got = chunk->size() / channels;
        read += got;
        stream.feed(chunk->data(), got, output);
        put(read);
        bar.update(static_cast<double>(read) / format.rate);
    }
    if (!writeFailed) {
        // Read to the end, unless reading failed: then nothing more is written.
        joiner.in.close();
        readerThread.join();
        if (!readError) {
            stream.drain(read, output);
            put(read);
        }
    }
    joiner.join();
    if (readError)
        std::rethrow_exception(readError);
    if (writeError)
        std::rethrow_exception(writeError);
    writer.commit();
    bar.finish();
    return filemode::kExitOk;
}

std::optional<int> runWithoutWindow(
    int argc, const char* const* argv, const filemode::Console& console, TweetleCommand& window)
{
    return filemode::runCommand(
        "tweetle", parseCommandLine, helpText, versionText, shiftFile, argc, argv, console, window);
}

}  // namespace tweetle
