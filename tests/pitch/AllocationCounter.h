#pragma once
// Global allocations so far, counted by the replaced operator new of
// EngineAllocationCounter.cpp (linked only into the allocation tests).

#include <cstdint>

namespace pitch::enginetest {
uint64_t allocationCount();
}  // namespace pitch::enginetest
