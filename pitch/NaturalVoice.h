#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pitch {

/// A formant-keeping pitch shifter for one voice with a small, constant delay.
///
/// Pitch-synchronous overlap-add: a short-history pitch tracker says whether the
/// voice is voiced and at what period; pitch marks follow the waveform period by
/// period; grains of about two periods around the marks are laid out again at the
/// new period, so the spectral envelope (the formants) stays where it was. Unvoiced
/// sound and transients take a plain delay line of the same length, so that hiss
/// stays hiss and a click comes out once.
///
/// Mono signed 16-bit samples; output frame t carries the input around frame
/// t - latencyFrames() (about 19.5 ms at any rate), the same for voiced and unvoiced
/// sound. The output does not depend on how the input is cut into blocks.
/// Not thread-safe: one instance, every call from one thread. Setting the rate
/// allocates; `process` never does.
class NaturalVoice {
public:
    static constexpr int kMinSemitones = -12;
    static constexpr int kMaxSemitones = 12;
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 192000;

    NaturalVoice();  ///< 44100 Hz, no shift

    /// Samples per second, kMinSampleRate ... kMaxSampleRate; others are refused
    /// (returns false). Sizes the buffers and starts afresh (silence held).
    bool setSampleRate(int samplesPerSecond);
    int sampleRate() const { return rate_; }

    /// kMinSemitones ... kMaxSemitones; others are refused (returns false). Takes
    /// effect at the next grain; the delay stays the same.
    bool setSemitoneShift(int semitones);
    int semitoneShift() const { return semitones_; }

    /// The engine's delay in frames at the current rate; constant.
    std::uint32_t latencyFrames() const { return static_cast<std::uint32_t>(latency_); }

    /// Forgets all input: the held delay is silence again.
    void reset();

    /// Shifts `frames` samples of `in` into as many of `out` (they may not overlap).
    void process(const std::int16_t* in, std::int16_t* out, std::size_t frames);

private:
    struct Biquad {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1 = 0, z2 = 0;
        float run(float x)
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    struct Mark {
        double pos = 0;         // input frame, with a fraction
        double period = 0;      // frames since the mark before (or the tracker's period)
        double likeness = 0;    // normalised correlation with the period before
        std::uint32_t run = 0;  // marks of one voiced stretch share a run
    };
    struct Grain {
        std::int64_t inStart = 0;
        std::int64_t outStart = 0;
        int left = 0;   // rising half of the window, frames
        int right = 0;  // falling half, frames
        float leftStep = 0;
        float rightStep = 0;
        float gain = 0;
    };
    struct VoiceChange {
        std::int64_t at = 0;
        float target = 0;
    };

    void ingest(float x);
    void detectTransient(std::int64_t frameEnd);
    void control(std::int64_t boundary);
    void track(std::int64_t boundary);
    void updateCorrelation(std::int64_t end);
    void extendMarks(std::int64_t boundary);
    void decide(std::int64_t boundary);
    void respace(std::int64_t boundary);
    const Mark* markFor(double u, double& period) const;
    void scheduleVoice(std::int64_t at, float target);
    void render(std::int64_t from, std::int64_t to, std::int16_t* out);
    void likenessScan(std::int64_t m, int lo, int hi, int half);
    float input(std::int64_t t) const { return x_[static_cast<std::size_t>(t) & mask_]; }
    float gate(std::int64_t t) const { return gate_[static_cast<std::size_t>(t) & mask_]; }

    int rate_ = 44100;
    int semitones_ = 0;
    double ratio_ = 1.0;

    // Lengths in frames, set with the rate.
    std::int64_t latency_ = 0;
    std::int64_t block_ = 0;      // control step: decisions happen on multiples of it
    std::int64_t trackHop_ = 0;   // tracker step, a multiple of block_
    std::int64_t trackStep_ = 0;  // the same in decimated frames
    int decimation_ = 1;
    int maxLeft_ = 0;         // longest rising window half: the voiced path's look-ahead
    int maxHalfSegment_ = 0;  // mark search: frames compared on each side of a mark
    int energyFrame_ = 0;     // transient detector frame (1 ms)
    int gateRamp_ = 0;
    int gateBefore_ = 0;
    int gateAfter_ = 0;
    float voiceStep_ = 0;  // per frame, of the voiced/unvoiced cross-fade
    int minLag_ = 0;       // tracker lags in decimated frames
    int maxLag_ = 0;
    int window_ = 0;  // tracker window in decimated frames
    std::size_t quickPairs_ = 0;

    // Input history, its transient gate and the tracker's decimated copy.
    std::vector<float> x_;
    std::vector<float> gate_;
    std::size_t mask_ = 0;
    std::vector<float> y_;
    std::size_t yMask_ = 0;
    std::int64_t yCount_ = 0;
    std::vector<float> scratch_;
    std::vector<float> segment_;  // mark search: the stretch around the last mark
    std::vector<float> search_;   // and the stretch its successor is sought in
    double shortestPeriod_ = 0;
    double longestPeriod_ = 0;
    std::vector<double> nsdf_;
    std::vector<double> correlation_;   // of the tracker's window, per lag
    std::vector<double> squares_;       // running sum of its squares
    std::int64_t correlationEnd_ = -1;  // decimated frame after the window it is for
    int correlationSteps_ = 0;
    std::int64_t now_ = 0;  // input frames taken so far

    // Tracker front end: DC blocker and a fourth-order low-pass before decimation.
    float dcX_ = 0, dcY_ = 0;
    Biquad lowA_, lowB_;
    int decimatePhase_ = 0;

    // Transient detector.
    double frameEnergy_ = 0;
    int framePos_ = 0;
    std::array<double, 24> energies_{};
    std::size_t energyIndex_ = 0;
    std::int64_t zoneStart_ = -1;
    std::int64_t zoneEnd_ = -1;

    // Tracker result.
    bool voiced_ = false;
    std::int64_t lastVoiced_ = 0;  // the last boundary the tracker found a voice at
    double period_ = 0;
    double clarity_ = 0;

    // Pitch marks: a ring, oldest first.
    std::array<Mark, 128> marks_{};
    std::size_t markHead_ = 0;
    std::size_t markCount_ = 0;
    bool marksActive_ = false;
    std::uint32_t run_ = 0;

    // Synthesis.
    double nextSynthesis_ = 0;
    bool placing_ = false;
    std::int64_t lastCentre_ = 0;
    double lastUsed_ = -1.0;  // the latest mark a grain was cut at
    bool spacing_ = false;    // nextSynthesis_ is a period after lastSynthesis_
    double lastSynthesis_ = 0;
    double lastPeriod_ = 0;  // input period at lastSynthesis_
    std::array<Grain, 32> grains_{};
    std::size_t grainCount_ = 0;
    std::array<VoiceChange, 8> changes_{};
    std::size_t changeCount_ = 0;
    float voice_ = 0;
    float voiceTarget_ = 0;
    std::vector<float> hann_;  // rising half-window, hann_[i] for i / (size - 1)
    std::vector<float> mix_;
};

}  // namespace pitch
