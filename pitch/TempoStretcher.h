#pragma once
// Time-domain overlap-add tempo stretcher of the pitch engine.

#include "pitch/SampleQueue.h"
#include "pitch/StretchKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pitch {

struct TempoStretcherTestAccess;

// Changes the duration of interleaved signed 16-bit sound (1 or 2 channels)
// without changing its pitch: segments of `segmentFrames` frames are spliced
// at the offset of a `searchFrames`-frame window where they best match the end
// of the previous segment, joined by a `fadeFrames`-frame linear cross-fade.
// The input advances by (segmentFrames - fadeFrames) x tempo / 10000 frames
// per splice, so the output holds 10000 / tempo frames per input frame.
// `process` paces its output into blocks of `blockFrames` frames.
//
// Latency: no output until `framesNeeded` input frames (4850 at 44100 Hz),
// then bursts of segmentFrames - fadeFrames frames evened out by the pacing.
// Counts are frames, tempo is Ratio10k (10000 = 1.0). Arguments are not
// checked; callers keep the bounds (1 or 2 channels, tempo >= 1, at least 32
// frames per call). Not thread-safe: one instance, all calls from one thread.
// After its buffers have grown, `process` does not allocate.
class TempoStretcher {
public:
    // 2 channels, configure(44100, 82, 28, 12), setTempoRatio(10000). The
    // one-channel full search uses the fastest implementation allowed.
    TempoStretcher();
    // As above with a chosen implementation of the one-channel full search
    // (all give identical results).
    explicit TempoStretcher(SearchVariant monoSearch);
    // Virtual: owners hold either variant through this type.
    virtual ~TempoStretcher();
    TempoStretcher(const TempoStretcher&) = delete;
    TempoStretcher& operator=(const TempoStretcher&) = delete;

    // Derives the segment, search window and cross-fade lengths (frames) from
    // the sample rate (Hz) and lengths in ms. framesNeeded is left as it is:
    // call setTempoRatio before the next process.
    void configure(uint32_t sampleRate, uint32_t segmentMs, uint32_t searchMs, uint32_t fadeMs);
    // Tempo in Ratio10k, at least 1; also sets framesNeeded.
    void setTempoRatio(uint32_t tempo);
    // 1 or 2; the held samples are reinterpreted, not converted.
    void setChannelCount(int channels);
    // Output block in bytes; returns it in frames.
    uint32_t setBlockBytes(uint32_t bytes);
    // Appends `frames` input frames (at least 32), runs at most one splice and
    // writes the paced output to `out`, which has room for max(32,
    // blockFrames) frames. Returns the frames written.
    uint32_t process(int16_t* out, const int16_t* in, uint32_t frames);

    // Latency bound, off by default. Truncated ratios make a splice consume a
    // little less input than its output warrants, and the pacing hands out at
    // most blockFrames per call, so the held output would creep up for as long
    // as the stream runs. When on, a splice that finds more than `frames` +
    // 3 x blockFrames output frames held ends its segment early by the surplus,
    // at most (segmentFrames - 2 x fadeFrames) / 16 frames per splice: the
    // middle copy is shorter and fadeTail is taken from that much earlier, so
    // the output stays continuous and the next cross-fade joins it as usual.
    // Balanced ratios never hold that much, so their output is unchanged.
    void setSurplusTrim(bool on) { surplusTrim_ = on; }
    // Delay held downstream of the stretcher (a caller's play queue) that the
    // bound may win back at its splices, on top of its own surplus, within the
    // same per-splice limit. Ignored while the bound is off, so the default
    // output never changes. Replaces what is left of an earlier budget.
    void setTrimBudget(uint32_t frames) { trimBudget_ = frames; }

    // True when the advance per splice, (segmentFrames - fadeFrames) x tempo,
    // stays within 32 bits at the current lengths.
    bool acceptsTempo(uint64_t tempo) const;

    // Output frames held, not yet handed out: the stretcher's part of the
    // latency.
    uint32_t outFrames() const { return out_.heldFrames(); }

protected:
    // The kernels. A search returns the offset in frames, below searchFrames,
    // at which `data` (the input store from its start) best matches
    // `reference` (fadeFrames frames); it first writes slopedTail. Cost is
    // O(searchFrames x fadeFrames) for a full search: one per splice.
    virtual uint32_t searchStereo(const int16_t* reference, const int16_t* data);
    virtual uint32_t searchMono(const int16_t* reference, const int16_t* data);
    virtual uint32_t quickSearchStereo(const int16_t* reference, const int16_t* data);
    virtual uint32_t quickSearchMono(const int16_t* reference, const int16_t* data);
    // Writes fadeFrames frames to `dest`: fadeTail faded out against the input
    // store from frame `offset` faded in.
    virtual void crossFadeStereo(int16_t* dest, uint32_t offset);
    virtual void crossFadeMono(int16_t* dest, uint32_t offset);

    // Fills slopedTail from `reference` with the current channel count.
    void fillSlopedTail(const int16_t* reference, int channels);
    KernelShape shape() const;

    // The largest cross-fade that configure gives, for 2 channels.
    static constexpr std::size_t kTailSamples = 1024;

    SampleQueue out_;
    int quickSearch_ = 0;
    int channels_ = 2;
    uint32_t framesNeeded_ = 0;
    uint32_t tempo_ = 0;
    uint32_t blockFrames_ = 0;
    uint32_t blockBytes_ = 0;
    // Silence until the first splice, which fades it out.
    alignas(32) std::array<int16_t, kTailSamples> fadeTail_{};
    alignas(32) std::array<int16_t, kTailSamples> slopedTail_{};
    SampleQueue in_;
    int fadeFrames_ = 0;
    uint32_t fadeBits_ = 0;
    int slopeShift_ = 0;
    uint32_t searchFrames_ = 0;
    uint32_t segmentFrames_ = 0;
    uint32_t searchMargin_ = 0;
    SearchVariant monoSearchVariant_ = SearchVariant::Plain;
    MonoSearchFn monoSearch_ = nullptr;
    bool surplusTrim_ = false;
    uint64_t trimmedFrames_ = 0;
    uint32_t trimBudget_ = 0;

private:
    uint32_t pacedCount(uint32_t frames) const;
    uint32_t surplusFor(uint32_t frames) const;
    // Most frames one splice may leave out; 0 while the bound is off.
    uint32_t maxTrim() const;

    friend struct TempoStretcherTestAccess;
};

// The plain stretcher, or TempoStretcherMmx (packed stereo kernels) when
// `allowFast` is true and usableFeatures() offers them. With `allowFast`
// false every kernel is the plain one.
std::unique_ptr<TempoStretcher> makeTempoStretcher(bool allowFast);

}  // namespace pitch
