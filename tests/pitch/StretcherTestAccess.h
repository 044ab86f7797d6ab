#pragma once
// Lets the stretcher tests arrange the stores and call the kernels directly.

#include "pitch/TempoStretcher.h"
#include "pitch/TempoStretcherMmx.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pitch {

struct TempoStretcherTestAccess {
    static SampleQueue& input(TempoStretcher& t) { return t.in_; }
    static SampleQueue& output(TempoStretcher& t) { return t.out_; }
    static int16_t* fadeTail(TempoStretcher& t) { return t.fadeTail_.data(); }
    static void setQuickSearch(TempoStretcher& t, int on) { t.quickSearch_ = on; }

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
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<int16_t> v(samples);
    for (auto& s : v)
        s = static_cast<int16_t>(dist(rng));
    return v;
}

// Every variant of the stretcher that this build and processor can run.
struct StretcherVariant {
    std::string name;
    bool packedStereo;  // stereo searches use the two-frame shift grouping
    std::function<std::unique_ptr<TempoStretcher>()> make;
};

inline std::vector<StretcherVariant> stretcherVariants()
{
    std::vector<StretcherVariant> variants;
    variants.push_back({"Plain", false, [] { return std::make_unique<TempoStretcher>(SearchVariant::Plain); }});
    if (searchVariantSupported(SearchVariant::Sse2))
        variants.push_back({"Sse2Mono", false, [] { return std::make_unique<TempoStretcher>(SearchVariant::Sse2); }});
    if (searchVariantSupported(SearchVariant::Avx2))
        variants.push_back({"Avx2Mono", false, [] { return std::make_unique<TempoStretcher>(SearchVariant::Avx2); }});
    if (searchVariantSupported(SearchVariant::AvxVnni))
        variants.push_back(
            {"AvxVnniMono", false, [] { return std::make_unique<TempoStretcher>(SearchVariant::AvxVnni); }});
    if (searchVariantSupported(SearchVariant::Avx512))
        variants.push_back(
            {"Avx512Mono", false, [] { return std::make_unique<TempoStretcher>(SearchVariant::Avx512); }});
    variants.push_back({"Mmx", true, [] { return std::make_unique<TempoStretcherMmx>(SearchVariant::Plain); }});
    variants.push_back({"MmxFastMono", true, [] { return std::make_unique<TempoStretcherMmx>(); }});
    return variants;
}

}  // namespace pitch
