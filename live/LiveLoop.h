#pragma once
// The shape both programs' live loops share: an input and an output device
// that report to one window, the record and play buffers each device holds
// counted, and a close in two stages that drains both devices before the
// window may go. This class keeps the counts, closes each device when its
// last buffer is back and answers close requests; a program's loop
// (tweetle::DuplexLoop, chorus::ChorusLoop) is its policy: buffer counts,
// what a block goes through, which calls it makes in which order and the
// texts of its boxes.
//
// Units: blocks of blockBytes() bytes, chosen by the policy at construction.
// Not thread-safe: every call comes from the window's thread, the device
// completions included (they arrive as WaveEvents, see CompletionRouter.h).

#include "platform/audio/WaveAudio.h"

#include <QTimer>

#include <cstdint>

class QObject;
class QWidget;

namespace live {

// What every loop needs from its window; a program's host adds its own.
class LoopHost {
public:
    virtual ~LoopHost() = default;
    // Receives the devices' completions as WaveEvents.
    virtual QObject* notificationTarget() = 0;
    // Owner of the loop's message boxes.
    virtual QWidget* boxOwner() = 0;
    // Asks for the window's close again, after the current handler: the drain
    // that a close request began has ended.
    virtual void postClose() = 0;
    // The devices went away (the sound server, or the device in use): the
    // loop lets go of them and opens them again once a server answers. Told
    // once per loss, before the box of the refused call.
    virtual void devicesLost() { }
    // Just before the devices are opened again: a host that lists devices
    // brings its lists and its choice up to date.
    virtual void beforeReopen() { }
    // The loop runs again on devices opened anew.
    virtual void devicesBack() { }
};

// When a close request lets the window go.
enum class CloseRule {
    // Once neither device holds a buffer.
    WholeDrain,
    // Also as soon as either device is not open (never opened, failed to open
    // or already drained): only a loop running on both devices is waited for.
    WhileBothOpen,
};

// Results of openDuplex.
inline constexpr int kOpened = 1;
inline constexpr int kInputFailed = -1;
inline constexpr int kOutputFailed = -2;

class LiveLoop {
public:
    virtual ~LiveLoop() = default;
    LiveLoop(const LiveLoop&) = delete;
    LiveLoop& operator=(const LiveLoop&) = delete;

    // Opens both devices for the host's window and queues the record buffers;
    // once per loop. kOpened, or which device failed first.
    virtual int openDuplex() = 0;

    // MM_WIM_DATA: a record buffer came back, filled or reset. The input
    // closes with its last buffer.
    void recordDone(platform::WaveHeader* header);
    // MM_WOM_DONE: a play buffer has been played or reset. After a stop
    // request the output closes with its last buffer.
    void playDone(platform::WaveHeader* header);

    // Returned record buffers are no longer requeued; whichever device is open
    // is reset, so that it hands back every buffer through the two handlers.
    void requestStop();
    // A close request: requestStop(), then whether the window may go now.
    bool closeQuery();
    // What a close request would be answered now, by the loop's CloseRule.
    bool mayClose() const;

    // Waits between two tries to open the devices again: from the first,
    // doubled after each failed try, up to the last.
    static constexpr int kFirstRetryMs = 20;
    static constexpr int kLongestRetryMs = 200;
    // Between a device gone and both opened again: buffers are not requeued,
    // each device closes with its last buffer back, and then the server is
    // asked (without waiting) on a timer until it answers and the policy has
    // opened the devices anew.
    bool recovering() const { return recovering_; }
    // Moves a running loop to the devices its host names now (the desktop's
    // new default): both close with their last buffer and open again at
    // once, as after a loss but without telling the host of one.
    void switchDevices();
    // Losses recovered from, and tries to open the devices again so far.
    int recoveries() const { return recoveries_; }
    // Times the loop let its devices go, for a loss or a move: a handler
    // whose box's nested loop saw one no longer owns its buffer's place.
    int deviceRounds() const { return deviceRounds_; }
    int reopenTries() const { return reopenTries_; }

    // Bytes of one block, as the loop's buffers hold them.
    std::uint32_t blockBytes() const { return blockBytes_; }
    CloseRule closeRule() const { return closeRule_; }
    bool inputOpen() const { return input_ != nullptr; }
    bool outputOpen() const { return output_ != nullptr; }
    platform::HWaveIn inputDevice() const { return input_; }
    platform::HWaveOut outputDevice() const { return output_; }
    // Buffers handed to a device and not yet back; a refused one is not counted.
    int recordQueued() const { return recordQueued_; }
    int playQueued() const { return playQueued_; }
    bool stopRequested() const { return stopRequested_; }
    // The drain that a stop request began has ended: no device holds a buffer
    // and the window has been asked to close again.
    bool closeReady() const { return closeReady_; }

protected:
    // `audio` and `host` must outlive the loop. Opens nothing yet.
    LiveLoop(platform::WaveAudio& audio, LoopHost& host, std::uint32_t blockBytes, CloseRule rule);

    platform::WaveAudio& audio() { return audio_; }
    LoopHost& host() { return host_; }
    // A device the policy has opened; the loop closes it when it has drained.
    void setInput(platform::HWaveIn device) { input_ = device; }
    void setOutput(platform::HWaveOut device) { output_ = device; }
    // Forgets a device the policy has closed itself (at its end).
    void clearDevices();
    // A device accepted one more buffer.
    void countRecordQueued() { ++recordQueued_; }
    void countPlayQueued() { ++playQueued_; }
    // A buffer call was refused with `result`: true when the caller shows its
    // box. kNoDriver while running (the device is gone) begins the recovery
    // and is shown only the first time, and not while the box of an earlier
    // loss is still open (the host's loss text tells of it).
    bool refusalShown(platform::MmResult result);
    // Calls `show` when refusalShown(result). A loss's box is marked open while
    // `show` runs, so that losses in its nested loop (the server gone and back
    // again while nobody answers) open no box inside it.
    template <typename Show>
    void reportRefusal(platform::MmResult result, Show&& show)
    {
        if (!refusalShown(result))
            return;
        if (result != platform::kNoDriver || stopRequested_) {
            show();
            return;
        }
        lossBoxOpen_ = true;
        show();
        lossBoxOpen_ = false;
    }
    // Begins the recovery once (see recovering()).
    void beginRecovery();

private:
    // Whether `header` is one of this loop's buffers that the device can hand back now.
    virtual bool takesRecordBuffer(const platform::WaveHeader* header) = 0;
    virtual bool takesPlayBuffer(const platform::WaveHeader* header) = 0;
    // One returned buffer, already counted back: the policy's block path
    // (process, play, requeue) or, after a stop request, its release.
    virtual void recorded(platform::WaveHeader& header) = 0;
    virtual void played(platform::WaveHeader& header) = 0;
    // Just before a drained device closes: what the policy still holds on it.
    virtual void releaseInput() { }
    virtual void releaseOutput() { }
    // Opens both devices again after a loss, as they were (the same ones by
    // name where they still exist, else the defaults), queues the buffers and
    // runs as before, showing nothing. False, with neither device left open,
    // when that failed: the loop tries again later.
    virtual bool reopen() = 0;

    // After a stop request, the handler that finds both counts at 0 asks the
    // window to close again, once.
    void finishDrain();
    // During a recovery: closes each device that holds nothing, and once
    // both are closed waits for the server.
    void closeDrained();
    void scheduleRetry();
    void retry();

    platform::WaveAudio& audio_;
    LoopHost& host_;
    const std::uint32_t blockBytes_;
    const CloseRule closeRule_;
    platform::HWaveIn input_ = nullptr;
    platform::HWaveOut output_ = nullptr;
    int recordQueued_ = 0;
    int playQueued_ = 0;
    bool stopRequested_ = false;
    bool closeReady_ = false;
    bool recovering_ = false;
    bool lossBoxOpen_ = false;
    int recoveries_ = 0;
    int deviceRounds_ = 0;
    int reopenTries_ = 0;
    int retryMs_ = kFirstRetryMs;
    QTimer retryTimer_;
};

}  // namespace live
