#include "pitch/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace pitch {

namespace {

CpuFeatures readProcessor()
{
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0)
        f.mmx = (edx & (1u << 23)) != 0;
#endif
#if defined(__x86_64__)
    f.sse2 = true;  // part of x86-64
    // The library's test covers the operating system's register support too.
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
    // Read from CPUID itself: not every compiler we build with knows the
    // feature's name. The AVX2 test stands for the register support.
    eax = ebx = ecx = edx = 0;
    if (f.avx2 && __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0)
        f.avxVnni = (eax & (1u << 4)) != 0;
#endif
    return f;
}

}  // namespace

bool asksForPlainKernels(const char* value)
{
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

const CpuFeatures& processorFeatures()
{
    static const CpuFeatures features = readProcessor();
    return features;
}

bool plainKernelsForced()
{
    static const bool forced = asksForPlainKernels(std::getenv("VE_PLAIN_KERNELS"));
    return forced;
}

CpuFeatures usableFeatures(const CpuFeatures& processor, bool plainForced)
{
    return plainForced ? CpuFeatures{} : processor;
}

const CpuFeatures& usableFeatures()
{
    static const CpuFeatures features = usableFeatures(processorFeatures(), plainKernelsForced());
    return features;
}

}  // namespace pitch
