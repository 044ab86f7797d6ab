#pragma once
// How much sound waits at an output device beyond what the loop needs. With
// the microphone and the speaker on one clock, a queue only grows: a late
// block makes the device pad silence, and the blocks behind it then wait that
// much longer for good. The lowest level over a window is what never served
// as a cushion; above the target it is surplus that the loop may win back
// where nobody hears it.
//
// Units are the caller's (frames or bytes). Plain C++; not thread-safe: the
// loop's thread.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace live {

class PlayBacklog {
public:
    // `target`: the level the loop keeps as its cushion. `window`: how many
    // observations one verdict spans (at least 1).
    PlayBacklog(std::uint32_t target, std::uint32_t window) : target_(target), window_(std::max(window, 1u)) { }

    // `queued`: what waits at the device just before a block is written.
    // At the end of each window, the surplus of its lowest level over the
    // target (0 when there is none); nothing before.
    std::optional<std::uint32_t> observe(std::uint32_t queued)
    {
        lowest_ = std::min(lowest_, queued);
        if (++seen_ < window_)
            return std::nullopt;
        const std::uint32_t surplus = lowest_ > target_ ? lowest_ - target_ : 0;
        restart();
        return surplus;
    }

    // Starts a new window, e.g. after the loop has won back a surplus.
    void restart()
    {
        seen_ = 0;
        lowest_ = std::numeric_limits<std::uint32_t>::max();
    }

    std::uint32_t target() const { return target_; }
    std::uint32_t window() const { return window_; }

private:
    std::uint32_t target_;
    std::uint32_t window_;
    std::uint32_t seen_ = 0;
    std::uint32_t lowest_ = std::numeric_limits<std::uint32_t>::max();
};

}  // namespace live
