#pragma once
// The processor features behind every kernel choice of the pitch engine,
// decided in one place.

namespace pitch {

// What a processor offers the engine's packed kernels. Only flags whose
// kernels this build compiles can be true: the packed stereo classes on x86,
// the SSE2/AVX one-channel searches on x86-64.
struct CpuFeatures {
    bool mmx = false;  // the packed stereo classes (TempoStretcherMmx, LowPassFirMmx)
    bool sse2 = false;
    bool avx2 = false;
    bool avxVnni = false;  // only together with avx2
    bool avx512bw = false;

    bool operator==(const CpuFeatures&) const = default;
};

// This processor's features, read on the first call and kept for the life of
// the process. Safe to call from any thread.
const CpuFeatures& processorFeatures();

// True when a value of the environment variable VE_PLAIN_KERNELS (null when
// unset) asks for the plain kernels: anything but unset, "" or "0".
bool asksForPlainKernels(const char* value);

// True when this process's VE_PLAIN_KERNELS asks for them. Read once.
bool plainKernelsForced();

// The features that `processor` leaves to the kernel choices: all of them, or
// none when the plain kernels are forced.
CpuFeatures usableFeatures(const CpuFeatures& processor, bool plainForced);

// What every kernel choice uses: this processor's features under this
// process's VE_PLAIN_KERNELS, decided once.
const CpuFeatures& usableFeatures();

}  // namespace pitch
