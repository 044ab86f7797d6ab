#include "chorus/ChorusLoop.h"

#include "chorus/dosfft.h"
#include "platform/desktop/MessageBox.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace chorus {

ChorusLoop::ChorusLoop(platform::WaveAudio& audio, ChorusHost& host) : audio_(audio), host_(host)
{ }

ChorusLoop::~ChorusLoop()
{
    // The program ends: take every buffer back from the devices before the
    // memory goes, then close what is still open. Nothing is shown.
    if (playDevice_ != nullptr)
        audio_.outReset(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inReset(recordDevice_);
    for (const auto& buf : buffers_) {
        if (buf->atOutput) {
            if (playDevice_ != nullptr)
                audio_.outUnprepare(playDevice_, buf->header);
        } else if (recordDevice_ != nullptr) {
            audio_.inUnprepare(recordDevice_, buf->header);
        }
    }
    if (recordDevice_ != nullptr)
        audio_.inClose(recordDevice_);
    if (playDevice_ != nullptr)
        audio_.outClose(playDevice_);
}

void ChorusLoop::error(const char* text, const char* title)
{
    platform::messageBox(host_.boxOwner(), QString::fromLatin1(text), QString::fromLatin1(title));
}

void ChorusLoop::open()
{
    const platform::WaveFormat format = platform::pcmFormat(22050, 8, 1);

    if (audio_.outQuery(0, format) != platform::kNoError)
        error("Error", "Play format not supported");
    if (audio_.inQuery(0, format) != platform::kNoError)
        error("Error", "Record format not supported");
    if (audio_.outOpen(playDevice_, 0, format, host_.notificationTarget()) != platform::kNoError) {
        playDevice_ = nullptr;
        error("Error", "Problem creating play handle");
    }
    if (audio_.inOpen(recordDevice_, 0, format, host_.notificationTarget()) != platform::kNoError) {
        recordDevice_ = nullptr;
        error("Error", "Problem creating record handle");
    }

    recordCount_ = 0;
    playCount_ = 0;
    for (int i = 0; i < kRecordBuffers; ++i)
        newRecordBuffer();
    closing_ = false;
    canClose_ = false;
    dosfft::initfft(kBlock);
}

void ChorusLoop::newRecordBuffer()
{
    auto buf = std::make_unique<RecordBuffer>();
    buf->header.data = buf->data.data();
    buf->header.bufferLength = kBufferBytes;
    const bool prepared = audio_.inPrepare(recordDevice_, buf->header) == platform::kNoError;
    if (!prepared)
        error("In Prepare error", "error");
    if (audio_.inAddBuffer(recordDevice_, buf->header) != platform::kNoError) {
        error("Add buffer error", "error");
        // Refused: not counted, and freed now rather than lost.
        if (prepared)
            audio_.inUnprepare(recordDevice_, buf->header);
        return;
    }
    buffers_.push_back(std::move(buf));
    ++recordCount_;
}

ChorusLoop::RecordBuffer* ChorusLoop::find(platform::WaveHeader* header)
{
    for (const auto& buf : buffers_)
        if (&buf->header == header)
            return buf.get();
    return nullptr;
}

void ChorusLoop::release(platform::WaveHeader* header)
{
    std::erase_if(buffers_, [header](const auto& buf) { return &buf->header == header; });
}

void ChorusLoop::start()
{
    backlog_.restart();
    toDrop_ = 0;
    if (audio_.inStart(recordDevice_) != platform::kNoError)
        error("Record Start error", "error");
    if (audio_.outRestart(playDevice_) != platform::kNoError)
        error("Play Start error", "error");
}

void ChorusLoop::stop()
{
    // Queued play buffers wait; the buffer being filled comes back at once.
    if (playDevice_ != nullptr)
        audio_.outPause(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inStop(recordDevice_);
}

void ChorusLoop::transformation()
{
    host_.showLevels(transform(host_.voices()));
}

void ChorusLoop::recordDone(platform::WaveHeader* header)
{
    RecordBuffer* buf = find(header);
    if (buf == nullptr)
        return;
    --recordCount_;
    if (audio_.inUnprepare(recordDevice_, *header) != platform::kNoError)
        error("In Un Prepare error", "error");
    if (!closing_ && dropsBlock()) {
        // Neither transformed, shown nor played.
        release(header);
        newRecordBuffer();
    } else if (!closing_) {
        // A buffer that Stop cut short holds stale bytes past its end: silence them.
        const std::uint32_t recorded = std::min<std::uint32_t>(header->bytesRecorded, kBufferBytes);
        std::fill(buf->data.begin() + recorded, buf->data.end(), static_cast<char>(128));
        std::memcpy(samples, buf->data.data(), kBufferBytes);
        transformation();
        std::memcpy(buf->data.data(), samples, kBufferBytes);

        const bool prepared = audio_.outPrepare(playDevice_, *header) == platform::kNoError;
        if (!prepared)
            error("Out Prepare error", "error");
        if (audio_.outWrite(playDevice_, *header) != platform::kNoError) {
            error("Wave out error", "error");
            // Not played, so no done message will free it: free it here.
            if (prepared)
                audio_.outUnprepare(playDevice_, *header);
            release(header);
        } else {
            buf->atOutput = true;
            ++playCount_;
        }
        newRecordBuffer();
    } else {
        release(header);
    }
    if (recordCount_ == 0 && recordDevice_ != nullptr) {
        audio_.inClose(recordDevice_);
        recordDevice_ = nullptr;
    }
    drained();
}

bool ChorusLoop::dropsBlock()
{
    // Only whole blocks: without splices to hide it in, any cut is a jump,
    // so it is made rarely and all at once.
    bool drop = false;
    if (playCount_ >= kPlayCap) {
        drop = true;
    } else if (toDrop_ > 0) {
        --toDrop_;
        drop = true;
    } else if (const auto surplus = backlog_.observe(static_cast<std::uint32_t>(playCount_) * kBufferBytes)) {
        toDrop_ = *surplus / kBufferBytes;
        if (toDrop_ > 0) {
            --toDrop_;
            drop = true;
        }
    }
    if (drop)
        ++droppedBlocks_;
    return drop;
}

void ChorusLoop::playDone(platform::WaveHeader* header)
{
    if (find(header) == nullptr)
        return;
    --playCount_;
    if (audio_.outUnprepare(playDevice_, *header) != platform::kNoError)
        error("Out Un Prepare error", "error");
    release(header);
    if (closing_ && playCount_ == 0 && playDevice_ != nullptr) {
        audio_.outClose(playDevice_);
        playDevice_ = nullptr;
    }
    drained();
}

void ChorusLoop::drained()
{
    if (recordCount_ != 0 || playCount_ != 0)
        return;
    canClose_ = true;
    // Only a pending close is asked again; a loop that ran dry because every
    // buffer was refused must not close the window on its own.
    if (closing_)
        host_.postClose();
}

bool ChorusLoop::closeQuery()
{
    // Returned buffers are posted, so `closing` is set before they arrive either way.
    closing_ = true;
    if (playDevice_ != nullptr)
        audio_.outReset(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inReset(recordDevice_);
    // No device holds a buffer: no done message will come to grant a later request.
    if (recordCount_ == 0 && playCount_ == 0)
        canClose_ = true;
    return canClose_;
}

}  // namespace chorus
