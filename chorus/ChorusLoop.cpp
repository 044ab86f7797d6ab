#include "chorus/ChorusLoop.h"

#include "chorus/dosfft.h"
#include "platform/desktop/MessageBox.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace chorus {

ChorusLoop::ChorusLoop(platform::WaveAudio& audio, ChorusHost& host)
    : live::LiveLoop(audio, host, kBufferBytes, live::CloseRule::WholeDrain), host_(host)
{
    audio.watchDevices([this] { followDefaults(); });
}

ChorusLoop::~ChorusLoop()
{
    // The program ends: take every buffer back from the devices before the
    // memory goes, then close what is still open. Nothing is shown.
    platform::WaveAudio& devices = audio();
    devices.watchDevices({});
    const platform::HWaveIn input = inputDevice();
    const platform::HWaveOut output = outputDevice();
    if (output != nullptr)
        devices.outReset(output);
    if (input != nullptr)
        devices.inReset(input);
    for (const auto& buf : buffers_) {
        if (buf->atOutput) {
            if (output != nullptr)
                devices.outUnprepare(output, buf->header);
        } else if (input != nullptr) {
            devices.inUnprepare(input, buf->header);
        }
    }
    if (input != nullptr)
        devices.inClose(input);
    if (output != nullptr)
        devices.outClose(output);
    clearDevices();
}

void ChorusLoop::error(const char* text, const char* title)
{
    platform::messageBox(host_.boxOwner(), QString::fromLatin1(text), QString::fromLatin1(title));
}

int ChorusLoop::openDuplex()
{
    platform::WaveAudio& devices = audio();
    const platform::WaveFormat format = platform::pcmFormat(22050, 8, 1);
    int result = live::kOpened;
    const auto failed = [&result](int which) {
        if (result == live::kOpened)
            result = which;
    };

    noteDefaults();
    // Body "Error" and the cause as the title: harmonette's start-up boxes always read so.
    if (devices.outQuery(0, format) != platform::kNoError) {
        error("Error", "Play format not supported");
        failed(live::kOutputFailed);
    }
    if (devices.inQuery(0, format) != platform::kNoError) {
        error("Error", "Record format not supported");
        failed(live::kInputFailed);
    }
    platform::HWaveOut output = nullptr;
    if (devices.outOpen(output, 0, format, host_.notificationTarget()) == platform::kNoError) {
        setOutput(output);
    } else {
        error("Error", "Problem creating play handle");
        failed(live::kOutputFailed);
    }
    platform::HWaveIn input = nullptr;
    if (devices.inOpen(input, 0, format, host_.notificationTarget()) == platform::kNoError) {
        setInput(input);
    } else {
        error("Error", "Problem creating record handle");
        failed(live::kInputFailed);
    }

    for (int i = 0; i < kRecordBuffers; ++i)
        newRecordBuffer();
    dosfft::initfft(kBlock);
    return result;
}

bool ChorusLoop::newRecordBuffer(bool quiet)
{
    platform::WaveAudio& devices = audio();
    const platform::HWaveIn input = inputDevice();
    auto buf = std::make_unique<RecordBuffer>();
    buf->header.data = buf->data.data();
    buf->header.bufferLength = kBufferBytes;
    const bool prepared = devices.inPrepare(input, buf->header) == platform::kNoError;
    if (!prepared && !quiet)
        error("In Prepare error", "error");
    const platform::MmResult queued = devices.inAddBuffer(input, buf->header);
    if (queued != platform::kNoError) {
        // Refused: not counted, and freed now rather than lost.
        if (prepared)
            devices.inUnprepare(input, buf->header);
        if (!quiet)
            reportRefusal(queued, [this] { error("Add buffer error", "error"); });
        return false;
    }
    buffers_.push_back(std::move(buf));
    countRecordQueued();
    return true;
}

std::string ChorusLoop::defaultName(bool input)
{
    platform::WaveAudio& devices = audio();
    platform::DeviceCaps caps;
    const unsigned count = input ? devices.inDeviceCount() : devices.outDeviceCount();
    if (count == 0 || (input ? devices.inDeviceCaps(0, caps) : devices.outDeviceCaps(0, caps)) != platform::kNoError)
        return {};
    return caps.name.empty() ? caps.productName : caps.name;
}

void ChorusLoop::noteDefaults()
{
    inputName_ = defaultName(true);
    outputName_ = defaultName(false);
}

void ChorusLoop::followDefaults()
{
    if (!inputOpen() || !outputOpen() || recovering() || stopRequested())
        return;
    if (defaultName(true) != inputName_ || defaultName(false) != outputName_)
        switchDevices();
}

bool ChorusLoop::reopen()
{
    // Device 0 is the default of each kind, wherever it is now.
    platform::WaveAudio& devices = audio();
    noteDefaults();
    const platform::WaveFormat format = platform::pcmFormat(22050, 8, 1);
    platform::HWaveOut output = nullptr;
    if (devices.outOpen(output, 0, format, host_.notificationTarget()) != platform::kNoError)
        return false;
    setOutput(output);
    platform::HWaveIn input = nullptr;
    if (devices.inOpen(input, 0, format, host_.notificationTarget()) != platform::kNoError)
        return false;
    setInput(input);
    for (int i = 0; i < kRecordBuffers; ++i) {
        if (!newRecordBuffer(true))
            return false;
    }
    backlog_.restart();
    toDrop_ = 0;
    if (!singing_)
        return true;
    return devices.inStart(input) == platform::kNoError && devices.outRestart(output) == platform::kNoError;
}

ChorusLoop::RecordBuffer* ChorusLoop::find(const platform::WaveHeader* header)
{
    for (const auto& buf : buffers_)
        if (&buf->header == header)
            return buf.get();
    return nullptr;
}

void ChorusLoop::release(const platform::WaveHeader* header)
{
    std::erase_if(buffers_, [header](const auto& buf) { return &buf->header == header; });
}

void ChorusLoop::start()
{
    singing_ = true;
    backlog_.restart();
    toDrop_ = 0;
    // Without devices (gone, opened again soon) the start waits for them.
    if (recovering())
        return;
    if (audio().inStart(inputDevice()) != platform::kNoError)
        error("Record Start error", "error");
    if (audio().outRestart(outputDevice()) != platform::kNoError)
        error("Play Start error", "error");
}

void ChorusLoop::pause()
{
    singing_ = false;
    // Queued play buffers wait; the buffer being filled comes back at once.
    if (outputOpen())
        audio().outPause(outputDevice());
    if (inputOpen())
        audio().inStop(inputDevice());
}

void ChorusLoop::transformation()
{
    host_.showLevels(transform(host_.voices()));
}

bool ChorusLoop::takesRecordBuffer(const platform::WaveHeader* header)
{
    return find(header) != nullptr;
}

bool ChorusLoop::takesPlayBuffer(const platform::WaveHeader* header)
{
    return find(header) != nullptr;
}

void ChorusLoop::recorded(platform::WaveHeader& header)
{
    platform::WaveAudio& devices = audio();
    RecordBuffer* buf = find(&header);
    const int rounds = deviceRounds();
    if (devices.inUnprepare(inputDevice(), header) != platform::kNoError)
        error("In Un Prepare error", "error");
    if (stopRequested() || recovering()) {
        // Not processed and not requeued.
        release(&header);
        return;
    }
    if (dropsBlock()) {
        // Neither transformed, shown nor played.
        release(&header);
        newRecordBuffer();
        return;
    }
    // A buffer that Stop cut short holds stale bytes past its end: silence them.
    const std::uint32_t recordedBytes = std::min<std::uint32_t>(header.bytesRecorded, kBufferBytes);
    std::fill(buf->data.begin() + recordedBytes, buf->data.end(), static_cast<char>(128));
    std::memcpy(samples, buf->data.data(), kBufferBytes);
    transformation();
    std::memcpy(buf->data.data(), samples, kBufferBytes);
    // Muted: silence takes the block's place, so that the devices and the
    // delay run on as before.
    if (gate_ && gate_->silent())
        buf->data.fill(static_cast<char>(128));

    const platform::HWaveOut output = outputDevice();
    const bool prepared = devices.outPrepare(output, header) == platform::kNoError;
    if (!prepared)
        error("Out Prepare error", "error");
    const platform::MmResult written = devices.outWrite(output, header);
    if (written != platform::kNoError) {
        // Not played, so no done message will free it: free it here.
        if (prepared)
            devices.outUnprepare(output, header);
        release(&header);
        reportRefusal(written, [this] { error("Wave out error", "error"); });
    } else {
        buf->atOutput = true;
        countPlayQueued();
    }
    // Not after a close or a loss or a move in a box's nested loop: the devices opened
    // since have their buffers, and this one's place went with the old input.
    if (!stopRequested() && !recovering() && deviceRounds() == rounds)
        newRecordBuffer();
}

bool ChorusLoop::dropsBlock()
{
    // Only whole blocks: without splices to hide it in, any cut is a jump,
    // so it is made rarely and all at once.
    bool drop = false;
    if (playQueued() >= kPlayCap) {
        drop = true;
    } else if (toDrop_ > 0) {
        --toDrop_;
        drop = true;
    } else if (const auto surplus = backlog_.observe(audio().outWaitingBytes(outputDevice()))) {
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

void ChorusLoop::played(platform::WaveHeader& header)
{
    if (audio().outUnprepare(outputDevice(), header) != platform::kNoError)
        error("Out Un Prepare error", "error");
    release(&header);
}

}  // namespace chorus
