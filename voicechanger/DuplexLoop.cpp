#include "voicechanger/DuplexLoop.h"

#include "voicechanger/MicMute.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/WavRecording.h"

#include "platform/desktop/MessageBox.h"

#include <algorithm>
#include <cstring>

namespace tweetle {

namespace {

constexpr char kBufferErrorTitle[] = "error";

char* bytesOf(std::int16_t* samples)
{
    return reinterpret_cast<char*>(samples);
}

std::uint32_t wholeFrames(std::uint32_t blockBytes)
{
    return std::max<std::uint32_t>(blockBytes / 2, 1);
}

// Blocks in about as much time as kBacklogWindow blocks of the program's size.
std::uint32_t backlogWindowFor(std::uint32_t blockFrames)
{
    const std::uint64_t frames = std::uint64_t{DuplexLoop::kBacklogWindow} * DuplexLoop::kBlockFrames;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(frames / blockFrames, 1));
}

// Windows of `backlogWindow` blocks of `blockFrames` in about as much time as
// kCalmWindows windows of the program's loop: the calm spell lasts as long
// whatever the loop's block and window.
std::uint32_t calmWindowsFor(std::uint32_t backlogWindow, std::uint32_t blockFrames)
{
    const std::uint64_t frames =
        std::uint64_t{DuplexLoop::kCalmWindows} * DuplexLoop::kBacklogWindow * DuplexLoop::kBlockFrames;
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(frames / (std::uint64_t{backlogWindow} * blockFrames), 1));
}

}  // namespace

DuplexLoop::DuplexLoop(platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, std::uint32_t blockBytes)
    : DuplexLoop(audio, engine, host, blockBytes, false,
          std::max<std::uint32_t>(kCushionQuarterBlocks * wholeFrames(blockBytes) / 4, 1),
          backlogWindowFor(wholeFrames(blockBytes)))
{ }

DuplexLoop::DuplexLoop(platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, std::uint32_t blockBytes,
    bool lowDelay, std::uint32_t cushionFrames, std::uint32_t backlogWindow)
    : live::LiveLoop(audio, host, wholeFrames(blockBytes) * 2, live::CloseRule::WhileBothOpen), engine_(engine),
      host_(host), blockFrames_(wholeFrames(blockBytes)), lowDelay_(lowDelay),
      recordBuffers_(std::size_t{kBufferCount} * blockFrames_), playBuffers_(std::size_t{kBufferCount} * blockFrames_),
      work_(blockFrames_),
      backlog_(cushionFrames, backlogWindow,
          {blockFrames_, lowDelay ? kLowDelayCushionCeilingFrames : kCushionCeilingBlocks * blockFrames_,
              calmWindowsFor(backlogWindow, blockFrames_)},
          lowDelay ? 0 : kSettleWindows)
{ }

std::unique_ptr<DuplexLoop> DuplexLoop::make(
    platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host, bool lowDelay)
{
    if (!lowDelay)
        return std::make_unique<DuplexLoop>(audio, engine, host);
    return std::unique_ptr<DuplexLoop>(
        new DuplexLoop(audio, engine, host, kLowDelayBlockBytes, true, kLowDelayCushionFrames, kLowDelayBacklogWindow));
}

DuplexLoop::~DuplexLoop()
{
    // The devices must not keep pointers into buffers that are going away;
    // completions that the resets post are dropped with the window.
    platform::WaveAudio& audio = this->audio();
    if (const platform::HWaveOut output = outputDevice()) {
        audio.outReset(output);
        for (auto& header : playHeaders_) {
            if (header.flags & platform::WHDR_PREPARED)
                audio.outUnprepare(output, header);
        }
        audio.outClose(output);
    }
    if (const platform::HWaveIn input = inputDevice()) {
        audio.inReset(input);
        for (auto& header : recordHeaders_) {
            if (header.flags & platform::WHDR_PREPARED)
                audio.inUnprepare(input, header);
        }
        audio.inClose(input);
    }
    clearDevices();
}

void DuplexLoop::showError(const char* text)
{
    platform::messageBox(host_.boxOwner(), QString::fromLatin1(text), QString::fromLatin1(kBufferErrorTitle));
}

int DuplexLoop::openDuplex()
{
    return open(false);
}

int DuplexLoop::reopenDuplex()
{
    return open(true);
}

int DuplexLoop::open(bool takeOver)
{
    platform::WaveAudio& audio = this->audio();
    format_ = platform::pcmFormat(44100, 16, 1);
    const unsigned inputId = host_.inputDeviceId();
    const unsigned outputId = host_.outputDeviceId();

    if (audio.inQuery(inputId, format_) != platform::kNoError)
        return kInputFailed;
    if (audio.outQuery(outputId, format_) != platform::kNoError)
        return kOutputFailed;

    // Output first: when the input then fails, the output stays open with
    // nothing prepared and is released when the program ends.
    audio.setLowDelayBlock(lowDelay_ ? blockBytes() : 0);
    platform::HWaveOut output = nullptr;
    if (audio.outOpen(output, outputId, format_, host_.notificationTarget()) != platform::kNoError)
        return kOutputFailed;
    setOutput(output);
    platform::HWaveIn input = nullptr;
    if (audio.inOpen(input, inputId, format_, host_.notificationTarget()) != platform::kNoError)
        return kInputFailed;
    setInput(input);

    if (!takeOver)
        muteMicAtStart();

    const std::uint32_t bytes = blockBytes();
    for (int i = 0; i < kBufferCount; ++i) {
        auto& header = recordHeaders_[static_cast<std::size_t>(i)];
        header = {};
        header.data = bytesOf(recordBuffer(i));
        header.bufferLength = bytes;
        if (audio.inPrepare(input, header) != platform::kNoError)
            showError("In Prepare error");
    }
    for (int i = 0; i < kBufferCount; ++i) {
        auto& header = playHeaders_[static_cast<std::size_t>(i)];
        header = {};
        header.data = bytesOf(playBuffers_.data() + offset(i));
        header.bufferLength = bytes;
        if (audio.outPrepare(output, header) != platform::kNoError)
            showError("Out Prepare error");
    }
    for (auto& header : recordHeaders_) {
        if (audio.inAddBuffer(input, header) == platform::kNoError)
            countRecordQueued();
        else
            showError("Add buffer error");
    }
    backlog_.restart();
    if (audio.inStart(input) != platform::kNoError)
        showError("Start error");

    if (takeOver)
        return kOpened;
    recordingTarget.format = format_;
    recordingTarget.path = desktopFolder() + QLatin1Char('/') + QString::fromUtf8(kRecordingFileName);
    recordingTarget.owner = host_.boxOwner();
    return kOpened;
}

bool DuplexLoop::reopen()
{
    // The host's lists are up to date by now: its ids are the same devices
    // by name where they are still there, else the defaults.
    platform::WaveAudio& audio = this->audio();
    platform::HWaveOut output = nullptr;
    if (audio.outOpen(output, host_.outputDeviceId(), format_, host_.notificationTarget()) != platform::kNoError)
        return false;
    setOutput(output);
    platform::HWaveIn input = nullptr;
    if (audio.inOpen(input, host_.inputDeviceId(), format_, host_.notificationTarget()) != platform::kNoError)
        return false;
    setInput(input);
    const std::uint32_t bytes = blockBytes();
    for (int i = 0; i < kBufferCount; ++i) {
        auto& record = recordHeaders_[static_cast<std::size_t>(i)];
        record = {};
        record.data = bytesOf(recordBuffer(i));
        record.bufferLength = bytes;
        auto& play = playHeaders_[static_cast<std::size_t>(i)];
        play = {};
        play.data = bytesOf(playBuffers_.data() + offset(i));
        play.bufferLength = bytes;
        if (audio.inPrepare(input, record) != platform::kNoError ||
            audio.outPrepare(output, play) != platform::kNoError)
            return false;
    }
    for (auto& header : recordHeaders_) {
        if (audio.inAddBuffer(input, header) != platform::kNoError)
            return false;
        countRecordQueued();
    }
    backlog_.restart();
    return audio.inStart(input) == platform::kNoError;
}

bool DuplexLoop::isRecordHeader(const platform::WaveHeader* header) const
{
    return std::any_of(
        recordHeaders_.begin(), recordHeaders_.end(), [header](const platform::WaveHeader& h) { return &h == header; });
}

bool DuplexLoop::takesRecordBuffer(const platform::WaveHeader* header)
{
    return inputOpen() && isRecordHeader(header);
}

bool DuplexLoop::takesPlayBuffer(const platform::WaveHeader*)
{
    // Play buffers come back in the order they were written; which one it is
    // does not matter.
    return outputOpen();
}

std::uint32_t DuplexLoop::waitingPlayFrames()
{
    return audio().outWaitingBytes(outputDevice()) / 2;
}

int DuplexLoop::freePlayBuffer() const
{
    // A refused write leaves a gap in the ring, and the buffer at playRing_
    // may then still be queued although fewer than ten are.
    for (int k = 0; k < kBufferCount; ++k) {
        const int i = (playRing_ + k) % kBufferCount;
        if (!(playHeaders_[static_cast<std::size_t>(i)].flags & platform::WHDR_INQUEUE))
            return i;
    }
    return -1;
}

void DuplexLoop::playBlock(const platform::WaveHeader& recorded)
{
    // Delay that a late block or a padded gap left at the device is won back
    // at the engine's splices, not kept for the rest of the run.
    if (const auto surplus = backlog_.observe(waitingPlayFrames()))
        engine_.setTrimBudget(*surplus);

    const int i = freePlayBuffer();
    if (i < 0)
        return;  // dropped, as at ten queued
    std::int16_t* out = playBuffers_.data() + offset(i);
    auto& header = playHeaders_[static_cast<std::size_t>(i)];

    // A buffer that came back short (a device going away) must not replay
    // what an earlier turn left in it.
    const std::uint32_t bytes = blockBytes();
    const std::uint32_t recordedBytes = std::min(recorded.bytesRecorded, bytes) & ~std::uint32_t{1};
    std::memcpy(work_.data(), recorded.data, recordedBytes);
    std::memset(bytesOf(work_.data()) + recordedBytes, 0, bytes - recordedBytes);

    // Only the frames the engine wrote are played: the rest of the buffer holds
    // a block from an earlier turn of the ring. While the engine builds up its
    // backlog it writes nothing, and nothing is played.
    const std::uint32_t frames = std::min(engine_.process(out, work_.data(), blockFrames_), blockFrames_);
    if (frames == 0)
        return;
    playRing_ = (i + 1) % kBufferCount;
    header.bufferLength = frames * 2;
    // Held back by mute or push-to-talk: silence takes its place, so that the
    // devices and the delay run on as before.
    if (gate_ && gate_->silent())
        std::memset(out, 0, header.bufferLength);

    host_.drawLevelBar(out, header.bufferLength);
    // Recorded before it is written, so that a block handled in the nested
    // loop of the output's failure box comes after this one in the file too.
    // The recording's own box waits until this handler has returned: no
    // nested loop runs between choosing the buffer and counting it queued.
    if (!wavAppend(out, header.bufferLength, FailureBox::Posted))
        host_.recordingEnded();
    const platform::MmResult written = audio().outWrite(outputDevice(), header);
    if (written == platform::kNoError)
        countPlayQueued();
    else
        reportRefusal(written, [this] { showError("Wave out error"); });
}

void DuplexLoop::recorded(platform::WaveHeader& header)
{
    // Not requeued after a stop request or a lost device: the drain counts it back.
    if (stopRequested() || recovering())
        return;
    const int rounds = deviceRounds();
    if (playQueued() < kBufferCount && outputOpen())
        playBlock(header);
    // Not after a close or a loss or a move in a box's nested loop: the devices opened
    // since have queued this buffer already.
    if (stopRequested() || recovering() || deviceRounds() != rounds)
        return;
    // At ten queued play buffers the block is dropped: neither processed,
    // measured, recorded nor played.
    const platform::MmResult queued = audio().inAddBuffer(inputDevice(), header);
    if (queued == platform::kNoError)
        countRecordQueued();
    else
        reportRefusal(queued, [this] { showError("Add buffer error"); });
}

void DuplexLoop::played(platform::WaveHeader&)
{
    // The ring's buffers stay prepared for their next turn.
}

void DuplexLoop::releaseInput()
{
    for (auto& h : recordHeaders_) {
        if (audio().inUnprepare(inputDevice(), h) != platform::kNoError)
            showError("In UnPrepare error");
    }
}

void DuplexLoop::releaseOutput()
{
    for (auto& h : playHeaders_) {
        if (audio().outUnprepare(outputDevice(), h) != platform::kNoError)
            showError("Out UnPrepare error");
    }
}

}  // namespace tweetle
