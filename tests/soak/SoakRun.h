#pragma once
// Long runs of audio through both signal chains at the programs' block sizes:
// tweetle's pitch engine (512-frame mono blocks at 44100 Hz, 1024-byte output
// blocks, latency bound on, the pitch changed now and then over the whole
// working range) and
// harmonette's chorus block (1024 samples at 22050 Hz, voices switched and
// moved now and then). One pitch block lasts 11.6 ms and one chorus block
// 46.4 ms, so every fourth step also runs a chorus block and both chains see
// the same audio time.
//
// Memory is sampled between steps: resident set (/proc/self/statm) and the
// bytes the allocator holds for the program (the sanitizer's count in
// sanitizer builds, mallinfo2 otherwise).
//
// Not thread-safe: the chorus core is unit-level state; one run per process.

#include "pitch/PitchShifter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soak {

struct MemorySample {
    std::size_t residentBytes = 0;
    std::size_t heapBytes = 0;
};

MemorySample sampleMemory();

/// Which pitches the engine visits: the full schedule moves over the working
/// range, with short stays at its ends; steady stays at tweetle's default +6,
/// whose truncated rate and tempo make the held output creep without the
/// latency bound.
enum class Schedule { Full, Steady };

class SoakRun {
public:
    static constexpr int kPitchRate = 44100;
    static constexpr std::uint32_t kPitchFrames = 512;
    static constexpr int kChorusRate = 22050;
    static constexpr int kChorusBlock = 1024;

    /// `timeScale` shortens (below 1) or lengthens every stay in the pitch
    /// schedule; short runs in the test suite use 0.05.
    /// `latencyBound` as tweetle sets it (on); off shows the held output creeping.
    explicit SoakRun(
        std::uint32_t seed = 1, double timeScale = 1.0, Schedule schedule = Schedule::Full, bool latencyBound = true);

    /// One pitch block, and one chorus block on every fourth call.
    void step();
    /// Audio time pushed through each chain so far, in seconds.
    double audioSeconds() const;
    /// Steps in one pass over the pitch schedule; after one pass every pitch
    /// and every block size the engine will see has been seen.
    std::uint64_t stepsPerCycle() const;

    std::uint64_t steps() const { return steps_; }
    std::uint64_t pitchChanges() const { return pitchChanges_; }
    std::uint64_t framesOut() const { return framesOut_; }
    /// Output frames the engine holds now (its output latency beyond one block),
    /// and the most it held after any step.
    std::uint32_t heldOutFrames() const { return engine_.stretcher().outFrames(); }
    std::uint32_t maxHeldOutFrames() const { return maxHeldOut_; }
    void resetMaxHeldOutFrames() { maxHeldOut_ = 0; }
    /// A value that depends on every output sample, so nothing is optimised away.
    std::uint32_t checksum() const { return checksum_; }

private:
    void nextPitch();
    void fillVoice();

    pitch::PitchShifter engine_;
    std::vector<std::int16_t> in_;
    std::vector<std::int16_t> out_;
    std::uint64_t steps_ = 0;
    std::uint64_t pitchChanges_ = 0;
    std::uint64_t framesOut_ = 0;
    std::uint64_t stepsLeftAtPitch_ = 0;
    std::size_t scheduleIndex_ = 0;
    double phase_ = 0.0;
    std::uint32_t random_;
    double timeScale_;
    Schedule schedule_;
    std::uint32_t maxHeldOut_ = 0;
    std::uint32_t checksum_ = 0;
};

}  // namespace soak
