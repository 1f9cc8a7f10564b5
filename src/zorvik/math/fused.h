// Whether the CPU runs fused multiply-adds as one instruction. On baseline
// x86-64 std::fma compiles to a library call; a type whose step runs it can
// have its update compiled a second time for the FMA instruction set and
// take that copy where the CPU has it (zorvik/kit/type.h). The results are
// the same either way: a fused multiply-add is exactly rounded.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define ZV_FMA_DISPATCH 1
#define ZV_FMA_TARGET __attribute__((target("fma"), flatten))
#else
#define ZV_FMA_DISPATCH 0
#define ZV_FMA_TARGET
#endif

namespace zorvik {

inline bool cpu_has_fma() {
#if ZV_FMA_DISPATCH
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace zorvik
