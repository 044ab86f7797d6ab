#include "tests/pitch/StretcherAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

namespace pitch::test {
long allocationCount()
{
    return allocations.load();
}
}  // namespace pitch::test

// In a file of its own so that the compiler cannot pair these with the
// standard library's inlined allocations.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
