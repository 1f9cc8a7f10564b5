// Fibonacci retracement levels of one swing leg, shared by the retracement
// tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvik/steps/swing_pivots.h"

namespace zorvik {

// The signed number of bars from bar index `from` to bar index `to`, as a
// double; never wraps when `to` comes first.
inline double bars_between(uint64_t from, uint64_t to) {
    return to >= from ? static_cast<double>(to - from) : -static_cast<double>(from - to);
}

// Feeds one valid bar's high and low to the tracker; the kept pivots (oldest
// first) once there are at least `needed`, else nullptr.
inline const Ring<SwingPivot>* swings_after_bar(SwingTracker& t, double high, double low, std::size_t needed) {
    swing_pivot_tracker(t, high, low);
    return t.pivots().size() >= needed ? &t.pivots() : nullptr;
}

// From the newer swing b back towards the older swing a: b + (a - b) * r for
// r = 0, 0.236, 0.382, 0.5, 0.618, 0.786, and a itself as b + (a - b). Out is
// any indexable store of at least seven doubles.
template <class Out>
void fib_retracement_levels(double a, double b, Out& out) {
    const double d = a - b;
    out[0] = b + d * 0.0;
    out[1] = b + d * 0.236;
    out[2] = b + d * 0.382;
    out[3] = b + d * 0.5;
    out[4] = b + d * 0.618;
    out[5] = b + d * 0.786;
    out[6] = b + d;
}

}  // namespace zorvik
