/*
 * Checks that the choice between plain and packed kernels follows from one set of processor
 * features. The detected features pass through usableFeatures(), which empties the set when plain
 * kernels are forced, and the search variant, the pitch shifter and the tempo stretcher are then
 * compared with what is left. The expected values are worked out from the machine the test runs
 * on, so different processors take different branches.
 */
#include "tests/pitch/StretcherTestAccess.h"
#include "pitch/CpuFeatures.h"
#include "pitch/PitchShifter.h"
#include "pitch/StretchKernels.h"
#include "pitch/TempoStretcher.h"
#include "pitch/TempoStretcherMmx.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace pitch {
namespace {

TEST(CpuFeatures, PlainKernelsAreAskedForByAnyValueButEmptyOrZero)
{
    struct Case {
        const char* value;
        bool plain;
    };
    // The text is compared, not its number or meaning, so "00" and "false" ask for plain kernels
    // too. A null pointer stands for a setting that is absent.
    const Case cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}, {"false", true}};
    for (const Case& c : cases)
        EXPECT_EQ(asksForPlainKernels(c.value), c.plain) << (c.value ? c.value : "unset");
}

TEST(CpuFeatures, ForcedPlainKernelsLeaveNoFeature)
{
    const CpuFeatures all{true, true, true, true, true};
    EXPECT_EQ(usableFeatures(all, false), all);
    EXPECT_EQ(usableFeatures(all, true), CpuFeatures{});
    // Called without arguments, it must give the same as the detected features and the forced
    // setting passed by hand.
    EXPECT_EQ(usableFeatures(), usableFeatures(processorFeatures(), plainKernelsForced()));
}

TEST(CpuFeatures, ProcessorFeaturesHangTogether)
{
    const CpuFeatures& f = processorFeatures();
    // Reads as "AVX-VNNI implies AVX2".
    EXPECT_TRUE(!f.avxVnni || f.avx2);
#if defined(__x86_64__)
    EXPECT_TRUE(f.sse2);
    EXPECT_TRUE(f.mmx);
#else
    // MMX is left out here because a 32-bit x86 processor may well have it.
    EXPECT_FALSE(f.sse2 || f.avx2 || f.avxVnni || f.avx512bw);
#endif
}

TEST(CpuFeatures, FastestSearchVariantFollowsTheFeatures)
{
    struct Case {
        CpuFeatures features;
        SearchVariant variant;
    };
    // The flags stand in the order mmx, sse2, avx2, avxVnni, avx512bw. MMX alone gives no packed
    // search, and AVX-512 wins over AVX-VNNI when both are there.
    const Case cases[] = {
        {{}, SearchVariant::Plain},
        {{true, false, false, false, false}, SearchVariant::Plain},
        {{true, true, false, false, false}, SearchVariant::Sse2},
        {{true, true, true, false, false}, SearchVariant::Avx2},
        {{true, true, true, true, false}, SearchVariant::AvxVnni},
        // VNNI without the AVX2 registers cannot run.
        {{true, true, false, true, false}, SearchVariant::Sse2},
        {{true, true, true, false, true}, SearchVariant::Avx512},
        {{true, true, true, true, true}, SearchVariant::Avx512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fastestSearchVariant(c.features), c.variant) << static_cast<int>(c.variant);
}

// Every choice between plain and packed kernels comes from the same decision.
TEST(CpuFeatures, EveryKernelChoiceFollowsTheUsableFeatures)
{
    const CpuFeatures& usable = usableFeatures();
    const CpuFeatures& processor = processorFeatures();
    EXPECT_TRUE(searchVariantSupported(SearchVariant::Plain));
    // What is supported follows the processor, not the usable set, so forcing plain kernels
    // changes which variant is preferred but not which ones can run.
    EXPECT_EQ(searchVariantSupported(SearchVariant::Sse2), processor.sse2);
    EXPECT_EQ(searchVariantSupported(SearchVariant::Avx2), processor.avx2);
    EXPECT_EQ(searchVariantSupported(SearchVariant::AvxVnni), processor.avxVnni);
    EXPECT_EQ(searchVariantSupported(SearchVariant::Avx512), processor.avx512bw);

    EXPECT_EQ(preferredSearchVariant(), fastestSearchVariant(usable));
    EXPECT_EQ(Access::monoSearchVariant(TempoStretcher()), preferredSearchVariant());
    EXPECT_EQ(PitchShifter(PitchShifter::Kernels::Auto).fastKernels(), usable.mmx);
    EXPECT_FALSE(PitchShifter(PitchShifter::Kernels::Plain).fastKernels());

    const auto fast = makeTempoStretcher(true);
#if defined(__x86_64__)
    if (usable.mmx)
        EXPECT_EQ(typeid(*fast), typeid(TempoStretcherMmx));
    else
        EXPECT_EQ(typeid(*fast), typeid(TempoStretcher));
#endif
    // Without usable MMX the factory's stretcher must search with the plain kernel, whatever wider
    // features are there.
    EXPECT_EQ(Access::monoSearchVariant(*fast), usable.mmx ? preferredSearchVariant() : SearchVariant::Plain);
    if (plainKernelsForced()) {
        EXPECT_EQ(usable, CpuFeatures{});
        EXPECT_EQ(preferredSearchVariant(), SearchVariant::Plain);
    }
}

}  // namespace
}  // namespace pitch
