/*
 * Runs the program without a window: the command line is dispatched to help, version or a file
 * run, and the file run reads a sound, changes its pitch and writes the result. shiftFile sets up
 * reader, stream, writer and progress bar and lets the pipeline move the frames through a
 * ShiftEffect. That effect passes them to LiveStream, which cuts them into blocks for one of two
 * engines, and holds back output that runs ahead of the input. At the end silence is fed until the
 * stream is as long as the input.
 */
#include "voicechanger/FileMode.h"

#include "voicechanger/PitchEngine.h"

#include "filemode/FilePipeline.h"
#include "filemode/FileRun.h"
#include "filemode/OutputTarget.h"
#include "filemode/ProgressBar.h"

#include "pitch/PitchShifter.h"

#include <algorithm>
#include <cstring>

namespace tweetle {

namespace {

constexpr std::size_t kReadFrames = 131072;
// Both limits only word the refusal in LiveStream's constructor; the range itself is enforced by
// the engine's setSampleRate, so the two have to be kept in step.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1000000;

// The live stream between the pipeline's threads: never more out than in so
// far, so that the file ends with the input.
class ShiftEffect {
public:
    ShiftEffect(LiveStream& stream, int channels) : stream_(stream), channels_(static_cast<std::size_t>(channels)) { }

    // `out` has to arrive empty: keepWithinInput counts all it holds as newly produced frames.
    void feed(const std::int16_t* frames, std::size_t count, std::vector<std::int16_t>& out)
    {
        read_ += count;
        // What was held back is older than anything the engine writes now, so it goes in front.
        out.insert(out.end(), held_.begin(), held_.end());
        held_.clear();
        stream_.feed(frames, count, out);
        keepWithinInput(out);
    }

    void finish(std::vector<std::int16_t>& out)
    {
        out.insert(out.end(), held_.begin(), held_.end());
        held_.clear();
        // Takes the total read, not a remainder, because the stream counts its own output from the
        // start. What still exceeds the input afterwards stays in held_ and is not written.
        stream_.drain(read_, out);
        keepWithinInput(out);
    }

private:
    // Holds back what goes beyond the input read so far.
    void keepWithinInput(std::vector<std::int16_t>& out)
    {
        const std::uint64_t frames = out.size() / channels_;
        // With 1000 frames read, 900 written and 150 in `out`, 100 stay and 50 wait in held_. The
        // difference cannot go below zero, since written_ grows by at most that much.
        const std::uint64_t allowed = std::min<std::uint64_t>(frames, read_ - written_);
        const std::size_t keep = static_cast<std::size_t>(allowed) * channels_;
        held_.assign(out.begin() + static_cast<std::ptrdiff_t>(keep), out.end());
        out.resize(keep);
        written_ += allowed;
    }

    LiveStream& stream_;
    std::size_t channels_;
    std::vector<std::int16_t> held_;
    std::uint64_t read_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

std::string versionText()
{
    return std::string("tweetle ") + VE_VERSION + "\n";
}

// Exactly one of natural_ and engine_ is set afterwards, and runBlock picks its path by that.
LiveStream::LiveStream(int rate, int channels, int semitones, const std::string& name, Voice voice)
    : channels_(static_cast<std::size_t>(channels)), feeder_(kBlockFrames * static_cast<std::size_t>(channels), 0)
{
    if (voice == Voice::Natural) {
        natural_ = makeNaturalVoiceEngine();
        if (natural_->setChannels(channels) != EngineResult::Accepted)
            throw filemode::RunError(
                "cannot change " + name + ": " + std::to_string(channels) + " channels (tweetle takes 1 or 2)");
        if (natural_->setSampleRate(rate) != EngineResult::Accepted)
            throw filemode::RunError("cannot change " + name + ": " + std::to_string(rate) +
                                     " Hz (the natural voice takes 8000 ... 192000 Hz)");
        natural_->setOutputBlockBytes(static_cast<std::uint32_t>(kBlockFrames * 2 * channels_));
        if (natural_->setSemitoneShift(semitones) != EngineResult::Accepted)
            throw filemode::RunError("cannot change " + name + ": pitch " + std::to_string(semitones) +
                                     " is beyond the natural voice's " + std::to_string(kNaturalPitchMin) + " ... " +
                                     std::to_string(kNaturalPitchMax));
        skip_ = natural_->latencyFrames();
        return;
    }
    engine_ = std::make_unique<pitch::PitchShifter>();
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

// Defined here because the header only declares PitchShifter, and deleting it needs the full type.
LiveStream::~LiveStream() = default;

void LiveStream::runBlock(const std::int16_t* block, std::vector<std::int16_t>& out)
{
    // The engine writes at most a block, straight behind what `out` holds.
    const std::size_t at = out.size();
    // Room for a whole block, cut back below to what was written. The position is kept as an index
    // because resizing may move the data.
    out.resize(at + kBlockFrames * channels_);
    std::uint32_t frames = 0;
    if (natural_) {
        frames = natural_->process(out.data() + at, block, kBlockFrames);
        // The delay at the front: what the voice played before the input began.
        const auto skip = static_cast<std::uint32_t>(std::min<std::uint64_t>(skip_, frames));
        // With a delay of 700 frames and full blocks, the first block loses all 512 frames, the
        // second the other 188 and keeps 324.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
            out.begin() + static_cast<std::ptrdiff_t>(at + skip * channels_));
        skip_ -= skip;
        frames -= skip;
    } else {
        frames = engine_->process(out.data() + at, block, kBlockFrames);
    }
    out.resize(at + frames * channels_);
    // Counts only frames that were kept, so drain also makes up for the delay left out at the
    // front.
    streamFrames_ += frames;
}

void LiveStream::feed(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out)
{
    // The feeder counts samples, not frames.
    feeder_.feed(in, frames * channels_, [&](const std::int16_t* block) { runBlock(block, out); });
}

void LiveStream::drain(std::uint64_t inputFrames, std::vector<std::int16_t>& out)
{
    const auto run = [&](const std::int16_t* block) { runBlock(block, out); };
    feeder_.finish(run);
    // Every block adds input, and a splice's worth of it adds output, so the
    // stream always reaches the length; the bound only guards a broken engine.
    const std::uint64_t limit = inputFrames / kBlockFrames + 100000;
    // May overshoot by part of a block, which ShiftEffect cuts off; a stream already long enough
    // gets no silent block.
    for (std::uint64_t blocks = 0; streamFrames_ < inputFrames; ++blocks) {
        if (blocks > limit)
            throw filemode::RunError("the pitch engine stopped producing sound");
        feeder_.runSilence(run);
    }
}

int shiftFile(const TweetleCommand& command, const filemode::Console& console)
{
    filemode::OutputTarget target = filemode::checkTarget(command.input, command.output);
    // Copied out first because `target` is moved from in the same call that needs the container.
    const filemode::Container container = target.container;
    filemode::SoundReader reader(command.input, console);
    const filemode::SoundFormat format = reader.format();
    // Built before the writer, so that a rate, channel count or pitch the engine refuses ends the
    // run before a SoundWriter exists.
    LiveStream stream(format.rate, format.channels, command.pitch.value_or(kDefaultPitch), reader.name(),
        command.voice.value_or(Voice::Classic));
    filemode::SoundWriter writer(
        std::move(target), filemode::outputSubtype(container, format.format), format.rate, format.channels, console);
    filemode::ProgressBar bar(console.err, console.terminal, static_cast<double>(format.frames) / format.rate);
    ShiftEffect effect(stream, format.channels);
    filemode::runPipeline<std::int16_t>(reader, effect, writer, bar, kReadFrames, "tweetle", console.err);
    return filemode::kExitOk;
}

std::optional<int> runWithoutWindow(
    int argc, const char* const* argv, const filemode::Console& console, TweetleCommand& window)
{
    return filemode::runCommand(
        "tweetle", parseCommandLine, helpText, versionText, shiftFile, argc, argv, console, window);
}

}  // namespace tweetle
