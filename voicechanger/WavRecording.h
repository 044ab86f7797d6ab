#pragma once
// Recording of the played sound into a WAV file: RIFF "WAVE" with an 18-byte
// "fmt " chunk (the format record with its extra-size field) and a "data"
// chunk whose sizes are completed when the recording ends. All functions run
// on the window's thread; at most one recording is open at a time.

#include "platform/audio/WaveAudio.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace platform {
class MmioService;
}

namespace tweetle {

// File name of the recording inside the desktop folder.
inline constexpr char kRecordingFileName[] = "Tweetle Record.wav";

// Box shown when the file cannot be written while recording or finishing.
inline constexpr char kRecordingWriteFailedText[] =
    "Cannot write the recording. It has been stopped; the file keeps what was saved before.";
inline constexpr char kRecordingErrorTitle[] = "Error";

// Where and how to record. Filled by the audio loop's start; before that the
// path is empty and a recording cannot start.
struct RecordingTarget {
    QString path;                 // desktop folder + "/" + kRecordingFileName
    platform::WaveFormat format;  // the devices' format, written as the fmt chunk
    QWidget* owner = nullptr;     // owner of the failure box; must outlive the recording
};

// The program-wide target.
extern RecordingTarget recordingTarget;

// Creates (or empties and rewrites) the file at target.path and writes the
// header with placeholder sizes. 0 on success; 1 when the file cannot be
// created or its header cannot be written (no path, folder missing, file
// locked by another recording); nothing is shown then.
int wavStart(const RecordingTarget& target);

// When a failed append tells the user.
enum class FailureBox {
    Now,     // before wavAppend returns; the box's nested event loop runs in there
    Posted,  // once control is back in the event loop; dropped if the owner is gone
};

// Appends `bytes` bytes of samples while a recording is open; otherwise does
// nothing. Returns false only when a write failed: the recording has then been
// ended with the sizes of what reached the file, and the user told in a box
// as `box` says. The caller then shows itself as not recording.
bool wavAppend(const void* data, std::uint32_t bytes, FailureBox box = FailureBox::Now);

// Completes the sizes and closes the file when a recording is open; otherwise
// does nothing. A failure is told in a box.
void wavFinish();

// True exactly while a recording is open.
bool wavIsOpen();

// Replaces the file service for tests; null restores the real one.
void setWavFileService(platform::MmioService* service);

}  // namespace tweetle
