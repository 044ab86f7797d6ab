#pragma once
// How much sound waits at an output device beyond what the loop needs. With
// the microphone and the speaker on one clock, a queue only grows: a late
// block makes the device pad silence, and the blocks behind it then wait that
// much longer for good. The lowest level over a window is what never served
// as a cushion; above the target it is surplus that the loop may win back
// where nobody hears it.
//
// A cushion that a busy machine keeps emptying can grow: each time the device
// is found dry, the target rises by a step up to a ceiling, so that the next
// late block of that size finds sound still queued instead of a gap; after a
// calm spell it sinks back a step at a time. A step back that the device
// punishes within one calm spell was too early (the machine is still busy):
// the next calm spell needed is twice as long, up to kMaxCalmBackoff times
// the first, until the cushion has stayed at its base for a calm spell. A
// quiet machine never grows it.
//
// For `settleWindows` windows after each start nothing is handed out: an
// engine that fills a store of its own over its first seconds takes that
// from the device, and a surplus won back meanwhile would leave the device
// short once the store is full.
//
// Units are the caller's (frames or bytes). Plain C++; not thread-safe: the
// loop's thread.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace live {

// How the cushion grows when the device runs dry: by `step`, up to `ceiling`,
// and back down a step after `calmWindows` windows without a dry device. A
// step of 0 keeps the target fixed.
struct BacklogGrowth {
    std::uint32_t step = 0;
    std::uint32_t ceiling = 0;
    std::uint32_t calmWindows = 1;
};

class PlayBacklog {
public:
    static constexpr std::uint32_t kMaxCalmBackoff = 16;

    // `target`: the level the loop keeps as its cushion. `window`: how many
    // observations one verdict spans (at least 1).
    PlayBacklog(std::uint32_t target, std::uint32_t window, BacklogGrowth growth = {}, std::uint32_t settleWindows = 0)
        : base_(target), target_(target), window_(std::max(window, 1u)), growth_(growth), settle_(settleWindows)
    {
        growth_.ceiling = std::max(growth_.ceiling, base_);
        growth_.calmWindows = std::max(growth_.calmWindows, 1u);
        calmNeeded_ = growth_.calmWindows;
    }

    // `queued`: what waits at the device just before a block is written.
    // At the end of each window, the surplus of its lowest level over the
    // target (0 when there is none); nothing before.
    std::optional<std::uint32_t> observe(std::uint32_t queued)
    {
        if (queued > 0)
            heard_ = true;
        else if (heard_ && growth_.step > 0) {
            // Dry: the cushion did not cover the last wait. One rise per
            // window, as a single stall may leave the device dry for a few
            // blocks.
            if (!dryThisWindow_) {
                target_ = std::min(growth_.ceiling, target_ + growth_.step);
                if (sinceShrink_ < calmNeeded_)
                    calmNeeded_ = std::min(calmNeeded_ * 2, growth_.calmWindows * kMaxCalmBackoff);
                sinceShrink_ = kNever;
            }
            dryThisWindow_ = true;
        }
        lowest_ = std::min(lowest_, queued);
        if (++seen_ < window_)
            return std::nullopt;
        calm_ = dryThisWindow_ ? 0 : calm_ + 1;
        if (sinceShrink_ != kNever)
            ++sinceShrink_;
        // Back at the base for a whole calm spell: the busy spell is over.
        if (target_ == base_ && sinceShrink_ != kNever && sinceShrink_ >= calmNeeded_) {
            calmNeeded_ = growth_.calmWindows;
            sinceShrink_ = kNever;
        }
        if (calm_ >= calmNeeded_ && target_ > base_) {
            target_ = std::max(base_, target_ - std::min(target_, growth_.step));
            calm_ = 0;
            sinceShrink_ = 0;
        }
        const bool settled = settled_ >= settle_;
        if (!settled)
            ++settled_;
        const std::uint32_t surplus = settled && lowest_ > target_ ? lowest_ - target_ : 0;
        newWindow();
        return surplus;
    }

    // Starts a new window for a device that starts (again): until it has
    // held sound, an empty device is the loop filling up, not running dry.
    void restart()
    {
        newWindow();
        heard_ = false;
        settled_ = 0;
    }

    // The cushion now, between the base target and the growth's ceiling.
    std::uint32_t target() const { return target_; }
    // Calm windows the next step back waits for.
    std::uint32_t calmNeeded() const { return calmNeeded_; }
    std::uint32_t window() const { return window_; }

private:
    void newWindow()
    {
        seen_ = 0;
        lowest_ = std::numeric_limits<std::uint32_t>::max();
        dryThisWindow_ = false;
    }

    std::uint32_t base_;
    std::uint32_t target_;
    std::uint32_t window_;
    BacklogGrowth growth_;
    std::uint32_t settle_;
    std::uint32_t settled_ = 0;  // windows since the last start, up to settle_
    std::uint32_t seen_ = 0;
    std::uint32_t lowest_ = std::numeric_limits<std::uint32_t>::max();
    bool heard_ = false;  // the device has held sound since the last restart
    bool dryThisWindow_ = false;
    std::uint32_t calm_ = 0;  // windows in a row without a dry device
    static constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t calmNeeded_ = 1;
    std::uint32_t sinceShrink_ = kNever;  // windows since the last step back
};

}  // namespace live
