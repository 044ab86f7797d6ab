/*
 * Feeds a synthetic voice through the pitch engine block by block and, on the first of each four
 * steps, through the chorus transform, while walking a timed list of pitches. The constructor
 * configures the engine and loads the first pitch; step() loads the next when a stay runs out,
 * then fills, processes and folds the results into a checksum. The step counter is the clock for
 * the voice, the chorus cadence and the voice settings, so it advances last.
 */
#include "tests/soak/SoakRun.h"

#include "chorus/Voices.h"
#include "chorus/dosfft.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif

#ifdef SOAK_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace soak {

namespace {

struct PitchStep {
    int semitones;
    double seconds;  // audio time at this pitch
};

// The working range's ends get short stays: at -85 each 512-frame block
// becomes about 69000 frames inside the engine.
constexpr std::array<PitchStep, 12> kFull{{
    {6, 20.0},
    {0, 10.0},
    {12, 15.0},
    {-12, 15.0},
    {47, 2.0},
    {24, 10.0},
    {-85, 1.0},
    {-24, 10.0},
    {-1, 10.0},
    {3, 15.0},
    {-36, 3.0},
    {36, 3.0},
}};
constexpr std::array<PitchStep, 1> kSteady{{{6, 10.0}}};

std::span<const PitchStep> schedule(Schedule s)
{
    if (s == Schedule::Full)
        return kFull;
    return kSteady;
}

// Rounds up, so any positive stay lasts at least one block, which step() needs before it
// decrements the counter. Ten seconds of 512-frame blocks at 44100 Hz is 861.3 blocks, giving 862.
std::uint64_t blocksFor(double seconds, double blockSeconds)
{
    return static_cast<std::uint64_t>(std::ceil(seconds / blockSeconds));
}

}  // namespace

MemorySample sampleMemory()
{
    MemorySample m;
    // Read without the C library's buffered files, which would allocate.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[128] = {};
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        unsigned long size = 0;
        unsigned long resident = 0;
        // statm counts in pages; if the open, read or parse fails, residentBytes stays 0.
        if (got > 0 && std::sscanf(text, "%lu %lu", &size, &resident) == 2)
            m.residentBytes = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }
#ifdef SOAK_ASAN
    m.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    m.heapBytes = info.uordblks + info.hblkhd;  // large blocks are mapped on their own
#endif
    return m;
}

// The low bit is forced on because a xorshift state of zero could never leave zero; seeds 6 and 7
// therefore give the same noise.
SoakRun::SoakRun(std::uint32_t seed, double timeScale, Schedule schedule, bool latencyBound)
    : in_(kPitchFrames), out_(std::max<std::uint32_t>(32, 1024 / 2)), random_(seed | 1u), timeScale_(timeScale),
      schedule_(schedule)
{
    engine_.setLatencyBound(latencyBound);
    engine_.setChannels(1);
    engine_.setSampleRate(kPitchRate);
    engine_.setOutputBlockBytes(1024);
    dosfft::initfft(kChorusBlock);
    nextPitch();
}

std::uint64_t SoakRun::stepsPerCycle() const
{
    // Rounds each stay separately, as nextPitch() does; the two must agree or a pass would end in
    // the middle of a stay.
    std::uint64_t steps = 0;
    for (const PitchStep& s : schedule(schedule_))
        steps += blocksFor(s.seconds * timeScale_, static_cast<double>(kPitchFrames) / kPitchRate);
    return steps;
}

double SoakRun::audioSeconds() const
{
    return static_cast<double>(steps_) * kPitchFrames / kPitchRate;
}

void SoakRun::nextPitch()
{
    const auto& steps = schedule(schedule_);
    const PitchStep& s = steps[scheduleIndex_];
    // With a single-entry schedule the index wraps to 0 at once, so the same pitch is set again
    // and still counted as a change.
    scheduleIndex_ = (scheduleIndex_ + 1) % steps.size();
    engine_.setSemitoneShift(s.semitones);
    stepsLeftAtPitch_ = blocksFor(s.seconds * timeScale_, static_cast<double>(kPitchFrames) / kPitchRate);
    ++pitchChanges_;
}

// A sung vowel: a glide around 200 Hz with a few harmonics and breath noise.
void SoakRun::fillVoice()
{
    for (std::uint32_t i = 0; i < kPitchFrames; ++i) {
        const double t = static_cast<double>(steps_ * kPitchFrames + i) / kPitchRate;
        const double f = 200.0 + 40.0 * std::sin(2.0 * M_PI * 0.3 * t);
        // Accumulating the phase keeps the wave continuous while f glides between 160 and 240 Hz;
        // each increment is under 0.035 radians, so one subtraction wraps it.
        phase_ += 2.0 * M_PI * f / kPitchRate;
        if (phase_ > 2.0 * M_PI)
            phase_ -= 2.0 * M_PI;
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        const double noise = static_cast<double>(static_cast<std::int32_t>(random_ >> 20) - 2048) / 2048.0;
        // The amplitudes add up to at most 15800, inside the 16-bit range.
        const double v = 9000.0 * std::sin(phase_) + 4000.0 * std::sin(2.0 * phase_) + 2000.0 * std::sin(3.0 * phase_) +
                         800.0 * noise;
        in_[i] = static_cast<std::int16_t>(v);
    }
}

void SoakRun::step()
{
    if (stepsLeftAtPitch_ == 0)
        nextPitch();
    --stepsLeftAtPitch_;
    fillVoice();
    const std::uint32_t n = engine_.process(out_.data(), in_.data(), kPitchFrames);
    framesOut_ += n;
    maxHeldOut_ = std::max(maxHeldOut_, engine_.stretcher().outFrames());
    for (std::uint32_t i = 0; i < n; ++i)
        checksum_ = checksum_ * 31u + static_cast<std::uint16_t>(out_[i]);

    if (steps_ % 4 == 0) {
        // The same voice, as harmonette records it: unsigned 8 bits at half the rate.
        for (int i = 0; i < kChorusBlock; ++i) {
            // Any 16-bit sample lands in 0 to 255: -32768 becomes 0 and 32767 becomes 255.
            const int s = in_[static_cast<std::size_t>(i / 2)] / 256 + 128;
            chorus::samples[i] = static_cast<std::uint8_t>(s);
        }
        std::array<chorus::VoiceSetting, 4> voices{};
        const std::uint64_t block = steps_ / 4;
        for (std::size_t v = 0; v < voices.size(); ++v) {
            // Each voice changes every few seconds, at its own pace.
            const std::uint64_t period = 50 + 23 * v;
            // Periods are 50, 73, 96 and 119 blocks. At block 100, voice 1 has k = 100 / 73 + 1 =
            // 2, so it is on, at position 50 + (74 + 11) % 101 = 135.
            const std::uint64_t k = block / period + v;
            voices[v].enabled = (k % 3) != 0;
            voices[v].position = 50 + static_cast<int>((k * 37 + v * 11) % 101);
        }
        const chorus::BandLevels levels = chorus::transform(voices);
        for (int level : levels)
            checksum_ = checksum_ * 31u + static_cast<std::uint32_t>(level);
        checksum_ = checksum_ * 31u + chorus::samples[block % kChorusBlock];
    }
    ++steps_;
}

}  // namespace soak
