// Two doubles side by side, for the sums of a pair of series kept together:
// each lane's arithmetic is exactly its own scalar arithmetic (IEEE
// operations lane by lane), done for both lanes at once.
//
// Two implementations with one set of operations and the same bits:
// VectorLanes, GCC/clang vector extensions (one SSE2 register), and
// PlainLanes, two doubles in a struct that any C++20 compiler takes. Lanes is
// the vector one where the compiler has the extensions, unless
// ZV_PLAIN_LANES is defined (which builds the whole library on the plain
// one); tests run both side by side.
//
// Operations: lanes<L>(a, b) and both<L>(a) to build, + - * / (and += -=)
// lane by lane, [0] and [1] to read a lane; comparisons give a mask, masks
// combine with &; lane_bits(mask) (bit 0: lane 0, bit 1: lane 1),
// keep_where(lanes, mask) (the lanes where the mask is set, +0.0 in the
// others), lane_max(a, b) (a < b ? b : a, lane by lane, as std::max; also
// for plain doubles), lane_sqrt(a) and floor_at_zero(a) (a <= 0.0 ? 0.0 : a,
// NaN kept).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace zorvik {

// One lane alone: a plain double.
inline double lane_max(double a, double b) { return a < b ? b : a; }

// A comparison of two PlainLanes: each lane all bits set where true.
struct PlainMask {
    int64_t m[2];
    friend PlainMask operator&(PlainMask a, PlainMask b) { return {{a.m[0] & b.m[0], a.m[1] & b.m[1]}}; }
};

struct PlainLanes {
    double v[2];

    double operator[](int i) const { return v[i]; }

    friend PlainLanes operator+(PlainLanes a, PlainLanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
    friend PlainLanes operator-(PlainLanes a, PlainLanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
    friend PlainLanes operator*(PlainLanes a, PlainLanes b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
    friend PlainLanes operator/(PlainLanes a, PlainLanes b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
    PlainLanes& operator+=(PlainLanes b) { return *this = *this + b; }
    PlainLanes& operator-=(PlainLanes b) { return *this = *this - b; }

    friend PlainMask operator==(PlainLanes a, PlainLanes b) { return {{-int64_t{a.v[0] == b.v[0]}, -int64_t{a.v[1] == b.v[1]}}}; }
    friend PlainMask operator<(PlainLanes a, PlainLanes b) { return {{-int64_t{a.v[0] < b.v[0]}, -int64_t{a.v[1] < b.v[1]}}}; }
    friend PlainMask operator>(PlainLanes a, PlainLanes b) { return b < a; }
    friend PlainMask operator>=(PlainLanes a, PlainLanes b) { return {{-int64_t{a.v[0] >= b.v[0]}, -int64_t{a.v[1] >= b.v[1]}}}; }
};

inline PlainLanes make_lanes(PlainLanes*, double a, double b) { return {{a, b}}; }
inline int lane_bits(PlainMask m) { return (m.m[0] != 0 ? 1 : 0) | (m.m[1] != 0 ? 2 : 0); }
inline PlainLanes keep_where(PlainLanes a, PlainMask m) {
    return {{m.m[0] != 0 ? a.v[0] : 0.0, m.m[1] != 0 ? a.v[1] : 0.0}};
}
inline PlainLanes lane_max(PlainLanes a, PlainLanes b) {
    return {{a.v[0] < b.v[0] ? b.v[0] : a.v[0], a.v[1] < b.v[1] ? b.v[1] : a.v[1]}};
}

// sqrt lane by lane (exactly rounded, as std::sqrt), and x where it is
// above 0.0 or NaN, +0.0 where it is at or below it, lane by lane.
inline PlainLanes lane_sqrt(PlainLanes a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1])}}; }
inline PlainLanes floor_at_zero(PlainLanes a) {
    return {{a.v[0] <= 0.0 ? 0.0 : a.v[0], a.v[1] <= 0.0 ? 0.0 : a.v[1]}};
}

#if defined(__GNUC__)
#define ZV_HAS_VECTOR_LANES 1

using VectorLanes = double __attribute__((vector_size(16)));
using VectorMask = decltype(VectorLanes{} < VectorLanes{});  // all bits set where true

inline VectorLanes make_lanes(VectorLanes*, double a, double b) { return VectorLanes{a, b}; }
inline int lane_bits(VectorMask m) {
#if defined(__SSE2__)
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m));
#else
    return (m[0] ? 1 : 0) | (m[1] ? 2 : 0);
#endif
}
inline VectorLanes keep_where(VectorLanes a, VectorMask m) {
    return reinterpret_cast<VectorLanes>(reinterpret_cast<VectorMask>(a) & m);
}
inline VectorLanes lane_max(VectorLanes a, VectorLanes b) { return a < b ? b : a; }
inline VectorLanes lane_sqrt(VectorLanes a) {
#if defined(__SSE2__)
    return reinterpret_cast<VectorLanes>(_mm_sqrt_pd(reinterpret_cast<__m128d>(a)));
#else
    return VectorLanes{std::sqrt(a[0]), std::sqrt(a[1])};
#endif
}
inline VectorLanes floor_at_zero(VectorLanes a) { return keep_where(a, ~(a <= VectorLanes{0.0, 0.0})); }
#endif

#if defined(ZV_HAS_VECTOR_LANES) && !defined(ZV_PLAIN_LANES)
using Lanes = VectorLanes;
#else
using Lanes = PlainLanes;
#endif

// All bits set when a == b (as numbers: -0.0 equals 0.0, NaN equals
// nothing), else none: a mask to and with, with no branch and, where SSE2 is
// there, no flag to turn into a value either.
inline uint64_t equal_mask(double a, double b) {
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(_mm_cmpeq_sd(_mm_set_sd(a), _mm_set_sd(b)))));
#else
    return -static_cast<uint64_t>(a == b);
#endif
}

// x where it is greater than both a and b (neither NaN), else +0.0: by a
// mask rather than a branch, for a choice that the data make at random.
inline double keep_above(double x, double a, double b) {
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_and_pd(_mm_cmpgt_pd(v, _mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))), v));
#else
    return x > a && x > b ? x : 0.0;
#endif
}

// Lanes of type L holding (a, b); both(a) holds a in each.
template <class L>
L lanes(double a, double b) {
    return make_lanes(static_cast<L*>(nullptr), a, b);
}
template <class L>
L both(double a) {
    return lanes<L>(a, a);
}

}  // namespace zorvik
