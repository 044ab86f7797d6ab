#include "DuplexLoop.h"

#include "MicMute.h"
#include "PitchEngine.h"
#include "ShellServices.h"
#include "WavRecording.h"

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

}  // namespace

DuplexLoop::DuplexLoop(platform::WaveAudio& audio, PitchEngine& engine, DuplexHost& host)
    : audio_(audio), engine_(engine), host_(host)
{ }

DuplexLoop::~DuplexLoop()
{
    // The devices must not keep pointers into buffers that are going away;
    // completions that the resets post are dropped with the window.
    if (output_) {
        audio_.outReset(output_);
        for (auto& header : playHeaders_) {
            if (header.flags & platform::WHDR_PREPARED)
                audio_.outUnprepare(output_, header);
        }
        audio_.outClose(output_);
        output_ = nullptr;
    }
    if (input_) {
        audio_.inReset(input_);
        for (auto& header : recordHeaders_) {
            if (header.flags & platform::WHDR_PREPARED)
                audio_.inUnprepare(input_, header);
        }
        audio_.inClose(input_);
        input_ = nullptr;
    }
}

void DuplexLoop::showError(const char* text)
{
    platform::messageBox(host_.boxOwner(), QString::fromLatin1(text), QString::fromLatin1(kBufferErrorTitle));
}

int DuplexLoop::openDuplex()
{
    format_ = platform::pcmFormat(44100, 16, 1);
    const unsigned inputId = host_.inputDeviceId();
    const unsigned outputId = host_.outputDeviceId();

    if (audio_.inQuery(inputId, format_) != platform::kNoError)
        return kInputFailed;
    if (audio_.outQuery(outputId, format_) != platform::kNoError)
        return kOutputFailed;

    // Output first: when the input then fails, the output stays open with
    // nothing prepared and is released when the program ends.
    platform::HWaveOut output = nullptr;
    if (audio_.outOpen(output, outputId, format_, host_.notificationTarget()) != platform::kNoError)
        return kOutputFailed;
    output_ = output;
    platform::HWaveIn input = nullptr;
    if (audio_.inOpen(input, inputId, format_, host_.notificationTarget()) != platform::kNoError)
        return kInputFailed;
    input_ = input;

    muteMicAtStart();

    for (int i = 0; i < kBufferCount; ++i) {
        auto& header = recordHeaders_[static_cast<std::size_t>(i)];
        header = {};
        header.data = bytesOf(recordBuffers_[static_cast<std::size_t>(i)].data());
        header.bufferLength = kBlockBytes;
        if (audio_.inPrepare(input_, header) != platform::kNoError)
            showError("In Prepare error");
    }
    for (int i = 0; i < kBufferCount; ++i) {
        auto& header = playHeaders_[static_cast<std::size_t>(i)];
        header = {};
        header.data = bytesOf(playBuffers_[static_cast<std::size_t>(i)].data());
        header.bufferLength = kBlockBytes;
        if (audio_.outPrepare(output_, header) != platform::kNoError)
            showError("Out Prepare error");
    }
    for (auto& header : recordHeaders_) {
        if (audio_.inAddBuffer(input_, header) == platform::kNoError)
            ++recordQueued_;
        else
            showError("Add buffer error");
    }
    playQueued_ = 0;
    backlog_.restart();
    if (audio_.inStart(input_) != platform::kNoError)
        showError("Start error");

    recordingTarget.format = format_;
    stopRequested_ = false;
    closeReady_ = false;
    recordingTarget.path = desktopFolder() + QLatin1Char('/') + QString::fromUtf8(kRecordingFileName);
    recordingTarget.owner = host_.boxOwner();
    return kOpened;
}

bool DuplexLoop::isRecordHeader(const platform::WaveHeader* header) const
{
    return std::any_of(
        recordHeaders_.begin(), recordHeaders_.end(), [header](const platform::WaveHeader& h) { return &h == header; });
}

void DuplexLoop::requestStop()
{
    stopRequested_ = true;
    if (output_)
        audio_.outReset(output_);
    if (input_)
        audio_.inReset(input_);
}

std::uint32_t DuplexLoop::queuedPlayFrames() const
{
    std::uint32_t bytes = 0;
    for (const auto& header : playHeaders_) {
        if (header.flags & platform::WHDR_INQUEUE)
            bytes += header.bufferLength;
    }
    return bytes / 2;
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
    if (const auto surplus = backlog_.observe(queuedPlayFrames()))
        engine_.setTrimBudget(*surplus);

    const int i = freePlayBuffer();
    if (i < 0)
        return;  // dropped, as at ten queued
    auto& out = playBuffers_[static_cast<std::size_t>(i)];
    auto& header = playHeaders_[static_cast<std::size_t>(i)];

    // A buffer that came back short (a device going away) must not replay
    // what an earlier turn left in it.
    const std::uint32_t recordedBytes = std::min(recorded.bytesRecorded, kBlockBytes) & ~std::uint32_t{1};
    std::memcpy(work_.data(), recorded.data, recordedBytes);
    std::memset(bytesOf(work_.data()) + recordedBytes, 0, kBlockBytes - recordedBytes);

    // Only the frames the engine wrote are played: the rest of the buffer holds
    // a block from an earlier turn of the ring. While the engine builds up its
    // backlog it writes nothing, and nothing is played.
    const std::uint32_t frames = std::min(engine_.process(out.data(), work_.data(), kBlockFrames), kBlockFrames);
    if (frames == 0)
        return;
    playRing_ = (i + 1) % kBufferCount;
    header.bufferLength = frames * 2;

    host_.drawLevelBar(out.data(), header.bufferLength);
    // Recorded before it is written, so that a block handled in the nested
    // loop of the output's failure box comes after this one in the file too.
    // The recording's own box waits until this handler has returned: no
    // nested loop runs between choosing the buffer and counting it queued.
    if (!wavAppend(out.data(), header.bufferLength, FailureBox::Posted))
        host_.recordingEnded();
    if (audio_.outWrite(output_, header) != platform::kNoError)
        showError("Wave out error");
    else
        ++playQueued_;
}

void DuplexLoop::recordDone(platform::WaveHeader* header)
{
    if (!input_ || !isRecordHeader(header))
        return;
    --recordQueued_;
    if (!stopRequested_) {
        if (playQueued_ < kBufferCount && output_)
            playBlock(*header);
        // At ten queued play buffers the block is dropped: neither processed,
        // measured, recorded nor played.
        if (audio_.inAddBuffer(input_, *header) != platform::kNoError)
            showError("Add buffer error");
        else
            ++recordQueued_;
    }
    if (recordQueued_ == 0 && input_) {
        for (auto& h : recordHeaders_) {
            if (audio_.inUnprepare(input_, h) != platform::kNoError)
                showError("In UnPrepare error");
        }
        audio_.inClose(input_);
        input_ = nullptr;
        if (playQueued_ == 0)
            finishDrain();
    }
}

void DuplexLoop::playDone()
{
    if (!output_)
        return;
    --playQueued_;
    if (playQueued_ == 0 && stopRequested_) {
        for (auto& h : playHeaders_) {
            if (audio_.outUnprepare(output_, h) != platform::kNoError)
                showError("Out UnPrepare error");
        }
        audio_.outClose(output_);
        output_ = nullptr;
        if (recordQueued_ == 0)
            finishDrain();
    }
}

void DuplexLoop::finishDrain()
{
    // Every requeue refused while running also empties the input; that ends
    // the loop but must not close the program behind the user's back.
    if (!stopRequested_)
        return;
    closeReady_ = true;
    host_.postClose();
}

}  // namespace tweetle
