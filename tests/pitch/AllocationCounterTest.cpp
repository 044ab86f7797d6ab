// The allocation tests' counter sees allocations at all, so that their
// "no memory obtained" cannot pass on a counter that never moves.
#include "tests/pitch/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<int>* volatile escaped = nullptr;

TEST(AllocationCounter, SeesAllocations)
{
    const uint64_t before = pitch::enginetest::allocationCount();
    auto v = std::make_unique<std::vector<int>>(100);
    escaped = v.get();  // keeps the allocations from being elided
    EXPECT_GE(pitch::enginetest::allocationCount(), before + 2);
    escaped = nullptr;
}

}  // namespace
