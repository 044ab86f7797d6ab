/*
 * Gives the stretcher tests a way past the public interface: static functions that read or change
 * the fields of a queue or a stretcher and pass straight through to its search and cross-fade
 * routines. Each function works on the object handed in and keeps no state of its own, so a change
 * made here stays in that object for its later calls. The rest supplies test data and a list of
 * factories, so that one test body can run over each kernel set the processor supports. A field
 * renamed in the stretcher or the queue has to be renamed here too.
 */
#pragma once
// Lets the stretcher tests look into the stores, arrange them and call the
// kernels directly.

#include "pitch/SampleQueue.h"
#include "pitch/TempoStretcher.h"
#include "pitch/TempoStretcherMmx.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pitch {

// If the fields read here are private, the queue has to befriend this struct by exactly this name;
// the alias below would not do.
struct SampleQueueTestAccess {
    static uint32_t frontFrames(const SampleQueue& q) { return q.front_; }
    // Counted in samples, unlike the frame counts around it, so a change of the channel count
    // leaves it as it is.
    static uint32_t capacitySamples(const SampleQueue& q) { return q.capacitySamples(); }
};

using QueueAccess = SampleQueueTestAccess;

struct TempoStretcherTestAccess {
    // A mutable reference lets a test fill the store directly, for example with 4850 frames, and
    // so reach a splice without the calls that would normally gather them.
    static SampleQueue& input(TempoStretcher& t) { return t.in_; }
    static SampleQueue& output(TempoStretcher& t) { return t.out_; }
    static int16_t* fadeTail(TempoStretcher& t) { return t.fadeTail_.data(); }
    static const int16_t* fadeTail(const TempoStretcher& t) { return t.fadeTail_.data(); }
    static const int16_t* slopedTail(const TempoStretcher& t) { return t.slopedTail_.data(); }
    static void setQuickSearch(TempoStretcher& t, int on) { t.quickSearch_ = on; }

    static uint32_t inFrames(const TempoStretcher& t) { return t.in_.heldFrames(); }
    static uint32_t inCapacity(const TempoStretcher& t) { return QueueAccess::capacitySamples(t.in_); }
    static const int16_t* inSamples(const TempoStretcher& t) { return t.in_.block(); }
    // Frames taken from the front count here: after 46 appended and 6 taken it reads 6, while 40
    // are held.
    static uint32_t outFront(const TempoStretcher& t) { return QueueAccess::frontFrames(t.out_); }
    static uint32_t outCapacity(const TempoStretcher& t) { return QueueAccess::capacitySamples(t.out_); }
    static const int16_t* outSamples(const TempoStretcher& t) { return t.out_.block(); }
    static int quickSearch(const TempoStretcher& t) { return t.quickSearch_; }
    static int channels(const TempoStretcher& t) { return t.channels_; }
    // Input frames that must be held before a splice runs. With the default lengths this is 3616 +
    // 1234 = 4850.
    static uint32_t framesNeeded(const TempoStretcher& t) { return t.framesNeeded_; }
    static uint32_t tempo(const TempoStretcher& t) { return t.tempo_; }
    static uint32_t blockFrames(const TempoStretcher& t) { return t.blockFrames_; }
    static uint32_t blockBytes(const TempoStretcher& t) { return t.blockBytes_; }
    static int fadeFrames(const TempoStretcher& t) { return t.fadeFrames_; }
    static uint32_t fadeBits(const TempoStretcher& t) { return t.fadeBits_; }
    // Tied to the fade length: the tests expect 2 x fadeBits - 3, so 9 bits give 15.
    static int slopeShift(const TempoStretcher& t) { return t.slopeShift_; }
    static uint32_t searchFrames(const TempoStretcher& t) { return t.searchFrames_; }
    static uint32_t segmentFrames(const TempoStretcher& t) { return t.segmentFrames_; }
    static uint32_t searchMargin(const TempoStretcher& t) { return t.searchMargin_; }
    static SearchVariant monoSearchVariant(const TempoStretcher& t) { return t.monoSearchVariant_; }
    static bool surplusTrim(const TempoStretcher& t) { return t.surplusTrim_; }
    // Output frames the latency bound has left out so far.
    static uint64_t trimmedFrames(const TempoStretcher& t) { return t.trimmedFrames_; }
    // What is left of the budget of downstream delay to win back.
    static uint32_t trimBudget(const TempoStretcher& t) { return t.trimBudget_; }

    static uint32_t searchStereo(TempoStretcher& t, const int16_t* r, const int16_t* d) { return t.searchStereo(r, d); }
    static uint32_t searchMono(TempoStretcher& t, const int16_t* r, const int16_t* d) { return t.searchMono(r, d); }
    static uint32_t quickSearchStereo(TempoStretcher& t, const int16_t* r, const int16_t* d)
    {
        return t.quickSearchStereo(r, d);
    }
    static uint32_t quickSearchMono(TempoStretcher& t, const int16_t* r, const int16_t* d)
    {
        return t.quickSearchMono(r, d);
    }
    static void crossFadeStereo(TempoStretcher& t, int16_t* dest, uint32_t offset) { t.crossFadeStereo(dest, offset); }
    static void crossFadeMono(TempoStretcher& t, int16_t* dest, uint32_t offset) { t.crossFadeMono(dest, offset); }
};

using Access = TempoStretcherTestAccess;

// Written after an output to catch overruns.
constexpr int16_t kGuard = 0x5A5A;

// Uniform noise in -amplitude .. amplitude, the same for the same seed.
inline std::vector<int16_t> noise(size_t samples, uint32_t seed, int amplitude = 32767)
{
    // The generator's sequence is fixed by the standard, but the distribution's mapping is left to
    // the library. Expected values must therefore be computed from the returned vector, not
    // written down as constants.
    std::mt19937 rng(seed);
    // The amplitude must lie in 0 .. 32767 to fit the cast below; -32768 is therefore never
    // produced.
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<int16_t> v(samples);
    for (auto& s : v)
        s = static_cast<int16_t>(dist(rng));
    return v;
}

// Every variant of the stretcher that this build and processor can run.
struct StretcherVariant {
    std::string name;
    // Builds a new stretcher at each call, so no test case inherits stores or a fade tail from the
    // one before.
    std::function<std::unique_ptr<TempoStretcher>()> make;
};

inline std::vector<StretcherVariant> stretcherVariants()
{
    std::vector<StretcherVariant> variants;
    variants.push_back({"Plain", [] { return std::make_unique<TempoStretcher>(SearchVariant::Plain); }});
    // Asked at run time, because constructing a variant the processor lacks would let its kernels
    // run into unknown instructions. Unsupported variants are left out of the list, so its length
    // differs between machines.
    if (searchVariantSupported(SearchVariant::Sse2))
        variants.push_back({"Sse2Mono", [] { return std::make_unique<TempoStretcher>(SearchVariant::Sse2); }});
    if (searchVariantSupported(SearchVariant::Avx2))
        variants.push_back({"Avx2Mono", [] { return std::make_unique<TempoStretcher>(SearchVariant::Avx2); }});
    if (searchVariantSupported(SearchVariant::AvxVnni))
        variants.push_back({"AvxVnniMono", [] { return std::make_unique<TempoStretcher>(SearchVariant::AvxVnni); }});
    if (searchVariantSupported(SearchVariant::Avx512))
        variants.push_back({"Avx512Mono", [] { return std::make_unique<TempoStretcher>(SearchVariant::Avx512); }});
    // Two entries for one class: the first pins the mono search to the plain one, the second
    // leaves the choice to the default constructor.
    variants.push_back({"Mmx", [] { return std::make_unique<TempoStretcherMmx>(SearchVariant::Plain); }});
    variants.push_back({"MmxFastMono", [] { return std::make_unique<TempoStretcherMmx>(); }});
    return variants;
}

}  // namespace pitch
