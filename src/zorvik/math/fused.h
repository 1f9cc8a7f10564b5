// Whether the CPU runs fused multiply-adds as one instruction. On baseline
// x86-64 std::fma compiles to a library call; a type whose step runs it can
// have its update compiled a second time for the FMA instruction set and
// take that copy where the CPU has it (zorvik/kit/type.h). The results are
// the same either way: a fused multiply-add is exactly rounded.
#pragma once

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZV_FMA_DISPATCH 1
#define ZV_FMA_TARGET __attribute__((target("fma"), flatten))
#else
#define ZV_FMA_DISPATCH 0
#define ZV_FMA_TARGET
#endif

namespace zorvik {

// Read from the CPU itself rather than through the compiler's runtime, whose
// answer depends on which runtime the module was linked with. The FMA
// instructions are VEX-encoded: they also need the OS to save the YMM state.
inline bool cpu_has_fma() {
#if ZV_FMA_DISPATCH
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        constexpr unsigned fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28;
        if ((c & (fma | osxsave | avx)) != (fma | osxsave | avx)) return false;
        unsigned xcr0 = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
        return (xcr0 & 0x6u) == 0x6u;  // XMM and YMM state enabled
    }();
    return has;
#else
    return false;
#endif
}

// Whether an indicator built now takes the FMA copies where the CPU has
// them. Turned off, it steps the copies a CPU without FMA takes, which is
// how the tests compare the two on a CPU that has it.
inline std::atomic<bool> fma_allowed{true};

inline bool use_fma() { return fma_allowed.load(std::memory_order_relaxed) && cpu_has_fma(); }

}  // namespace zorvik
