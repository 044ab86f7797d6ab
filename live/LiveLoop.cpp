#include "live/LiveLoop.h"

#include <algorithm>

namespace live {

LiveLoop::LiveLoop(platform::WaveAudio& audio, LoopHost& host, std::uint32_t blockBytes, CloseRule rule)
    : audio_(audio), host_(host), blockBytes_(blockBytes), closeRule_(rule)
{
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, [this] { retry(); });
}

void LiveLoop::clearDevices()
{
    input_ = nullptr;
    output_ = nullptr;
}

void LiveLoop::recordDone(platform::WaveHeader* header)
{
    if (!takesRecordBuffer(header))
        return;
    // Counted back before the policy can show a box: a handler run in the
    // box's nested loop finds the count as it is.
    --recordQueued_;
    recorded(*header);
    if (recordQueued_ == 0 && input_ != nullptr) {
        releaseInput();
        audio_.inClose(input_);
        input_ = nullptr;
    }
    closeDrained();
    finishDrain();
}

void LiveLoop::playDone(platform::WaveHeader* header)
{
    if (!takesPlayBuffer(header))
        return;
    --playQueued_;
    played(*header);
    // While running, an empty play queue only means playing caught up: the
    // output stays open for the next block.
    if (stopRequested_ && playQueued_ == 0 && output_ != nullptr) {
        releaseOutput();
        audio_.outClose(output_);
        output_ = nullptr;
    }
    closeDrained();
    finishDrain();
}

bool LiveLoop::refusalShown(platform::MmResult result)
{
    if (result != platform::kNoDriver || stopRequested_)
        return true;
    if (recovering_)
        return false;
    beginRecovery();
    return !lossBoxOpen_;
}

void LiveLoop::switchDevices()
{
    if (recovering_ || stopRequested_ || input_ == nullptr || output_ == nullptr)
        return;
    recovering_ = true;
    ++deviceRounds_;
    retryMs_ = 0;
    if (output_ != nullptr)
        audio_.outReset(output_);
    if (input_ != nullptr)
        audio_.inReset(input_);
    closeDrained();
}

void LiveLoop::beginRecovery()
{
    if (recovering_ || stopRequested_)
        return;
    recovering_ = true;
    ++recoveries_;
    ++deviceRounds_;
    retryMs_ = kFirstRetryMs;
    host_.devicesLost();
    // Everything still queued comes back through the two handlers, which no
    // longer requeue it; each device closes with its last buffer.
    if (output_ != nullptr)
        audio_.outReset(output_);
    if (input_ != nullptr)
        audio_.inReset(input_);
    closeDrained();
}

void LiveLoop::closeDrained()
{
    if (!recovering_ || stopRequested_)
        return;
    if (recordQueued_ == 0 && input_ != nullptr) {
        releaseInput();
        audio_.inClose(input_);
        input_ = nullptr;
    }
    if (playQueued_ == 0 && output_ != nullptr) {
        releaseOutput();
        audio_.outClose(output_);
        output_ = nullptr;
    }
    if (input_ == nullptr && output_ == nullptr && !retryTimer_.isActive())
        scheduleRetry();
}

void LiveLoop::scheduleRetry()
{
    retryTimer_.start(retryMs_);
    retryMs_ = std::clamp(retryMs_ * 2, kFirstRetryMs, kLongestRetryMs);
}

void LiveLoop::retry()
{
    if (!recovering_ || stopRequested_)
        return;
    // Asked without waiting: the window's thread never hangs on a server
    // that is slow to come back.
    if (!audio_.serverAnswers()) {
        scheduleRetry();
        return;
    }
    ++reopenTries_;
    host_.beforeReopen();
    if (!reopen()) {
        // What the policy did open drains and closes as after the loss; the
        // last device closed asks again.
        if (output_ != nullptr)
            audio_.outReset(output_);
        if (input_ != nullptr)
            audio_.inReset(input_);
        closeDrained();
        return;
    }
    recovering_ = false;
    host_.devicesBack();
}

void LiveLoop::finishDrain()
{
    // A loop that ran dry while running (every requeue refused) must not close
    // the window behind the user's back.
    if (!stopRequested_ || closeReady_ || recordQueued_ != 0 || playQueued_ != 0)
        return;
    closeReady_ = true;
    host_.postClose();
}

void LiveLoop::requestStop()
{
    // The devices post what they hand back, so the flag is set before any of
    // it arrives.
    stopRequested_ = true;
    retryTimer_.stop();
    if (output_ != nullptr)
        audio_.outReset(output_);
    if (input_ != nullptr)
        audio_.inReset(input_);
}

bool LiveLoop::closeQuery()
{
    requestStop();
    return mayClose();
}

bool LiveLoop::mayClose() const
{
    // With no buffer on either device no completion will come back to finish
    // a drain, and refusing would keep the window for good.
    const bool nothingHeld = recordQueued_ == 0 && playQueued_ == 0;
    switch (closeRule_) {
    case CloseRule::WholeDrain:
        return nothingHeld;
    case CloseRule::WhileBothOpen:
        return nothingHeld || input_ == nullptr || output_ == nullptr;
    }
    return true;
}

}  // namespace live
