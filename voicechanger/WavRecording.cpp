#include "voicechanger/WavRecording.h"

#include "platform/desktop/MessageBox.h"
#include "platform/desktop/MmioFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QWidget>

#include <memory>

namespace tweetle {

RecordingTarget recordingTarget;

namespace {

using platform::ChunkInfo;
using platform::makeFourCC;
using platform::MmioFile;

constexpr std::uint32_t kOpenFlags =
    platform::MMIO_CREATE | platform::MMIO_WRITE | platform::MMIO_EXCLUSIVE | platform::MMIO_ALLOCBUF;
static_assert(kOpenFlags == 0x11011);

constexpr long kFormatBytes = 18;

struct Recording {
    std::unique_ptr<MmioFile> file;  // null: no recording open
    ChunkInfo riff;
    ChunkInfo sub;  // "fmt " while the header is written, then "data"
    platform::WaveFormat format;
    QWidget* owner = nullptr;
};

Recording& recording()
{
    static Recording instance;
    return instance;
}

platform::MmioService* testService = nullptr;

platform::MmioService& service()
{
    return testService != nullptr ? *testService : platform::posixMmio();
}

void putLe(unsigned char*& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        *out++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

// RIFF header, fmt chunk with the whole 18-byte record, data chunk header.
// The data chunk reuses the fmt descriptor, so its placeholder size is the
// fmt chunk's.
bool writeHeader(Recording& r)
{
    r.riff = ChunkInfo{};
    r.riff.fccType = makeFourCC('W', 'A', 'V', 'E');
    if (r.file->createChunk(r.riff, platform::MMIO_CREATERIFF) != platform::MMIOERR_OK) {
        return false;
    }
    r.sub = ChunkInfo{};
    r.sub.ckid = makeFourCC('f', 'm', 't', ' ');
    r.sub.cksize = static_cast<std::uint32_t>(kFormatBytes) + r.format.cbSize;
    if (r.file->createChunk(r.sub, 0) != platform::MMIOERR_OK) {
        return false;
    }
    unsigned char record[kFormatBytes];
    unsigned char* out = record;
    putLe(out, r.format.formatTag, 2);
    putLe(out, r.format.channels, 2);
    putLe(out, r.format.samplesPerSec, 4);
    putLe(out, r.format.avgBytesPerSec, 4);
    putLe(out, r.format.blockAlign, 2);
    putLe(out, r.format.bitsPerSample, 2);
    putLe(out, r.format.cbSize, 2);
    if (r.file->write(record, kFormatBytes) != kFormatBytes || r.file->ascend(r.sub) != platform::MMIOERR_OK) {
        return false;
    }
    r.sub.ckid = makeFourCC('d', 'a', 't', 'a');
    return r.file->createChunk(r.sub, 0) == platform::MMIOERR_OK;
}

// After a failure: keep the whole samples that reached the file, cut off the
// rest, and correct both sizes. Best effort; the caller reports the failure.
void salvage(Recording& r)
{
    const long end = r.file->length();
    if (end < 0) {
        return;
    }
    const long dataStart = static_cast<long>(r.sub.dataOffset);
    if (end < dataStart) {
        // Not even the header reached the file: start it again, empty.
        if (r.file->seek(0) != 0 || r.file->truncate() != platform::MMIOERR_OK || !writeHeader(r)) {
            return;
        }
    } else {
        const long align = r.format.blockAlign > 0 ? r.format.blockAlign : 1;
        const long keep = dataStart + (end - dataStart) / align * align;
        if (r.file->seek(keep) != keep || r.file->truncate() != platform::MMIOERR_OK) {
            return;
        }
    }
    if (r.file->ascend(r.sub) == platform::MMIOERR_OK) {
        static_cast<void>(r.file->ascend(r.riff));
    }
}

void showFailure(QWidget* owner)
{
    platform::messageBox(
        owner, QString::fromLatin1(kRecordingWriteFailedText), QString::fromLatin1(kRecordingErrorTitle));
}

// Ends the open recording. The state shows no recording before the box opens,
// so that blocks arriving during its nested event loop are not recorded.
void endRecording(bool failed, FailureBox box)
{
    Recording& r = recording();
    bool ok = !failed;
    if (ok) {
        ok = r.file->ascend(r.sub) == platform::MMIOERR_OK && r.file->ascend(r.riff) == platform::MMIOERR_OK;
    }
    if (!ok) {
        salvage(r);
    }
    if (r.file->close() != platform::MMIOERR_OK) {
        ok = false;
    }
    r.file.reset();
    if (ok) {
        return;
    }
    QObject* context = r.owner != nullptr ? static_cast<QObject*>(r.owner) : QCoreApplication::instance();
    if (box == FailureBox::Posted && context != nullptr) {
        // Queued on the owner, so that an owner deleted meanwhile takes the box with it.
        QMetaObject::invokeMethod(
            context, [owner = r.owner] { showFailure(owner); }, Qt::QueuedConnection);
    } else {
        showFailure(r.owner);
    }
}

}  // namespace

int wavStart(const RecordingTarget& target)
{
    Recording& r = recording();
    if (r.file || target.path.isEmpty()) {
        return 1;
    }
    platform::MmioResult error = platform::MMIOERR_OK;
    r.file = service().open(QFile::encodeName(target.path).toStdString(), kOpenFlags, error);
    if (!r.file) {
        return 1;
    }
    r.format = target.format;
    r.owner = target.owner;
    if (!writeHeader(r)) {
        static_cast<void>(r.file->close());
        r.file.reset();
        return 1;
    }
    return 0;
}

bool wavAppend(const void* data, std::uint32_t bytes, FailureBox box)
{
    Recording& r = recording();
    if (!r.file || data == nullptr) {
        return true;
    }
    if (r.file->write(data, static_cast<long>(bytes)) == static_cast<long>(bytes)) {
        return true;
    }
    endRecording(true, box);
    return false;
}

void wavFinish()
{
    if (recording().file) {
        endRecording(false, FailureBox::Now);
    }
}

bool wavIsOpen()
{
    return static_cast<bool>(recording().file);
}

void setWavFileService(platform::MmioService* service)
{
    testService = service;
}

}  // namespace tweetle
