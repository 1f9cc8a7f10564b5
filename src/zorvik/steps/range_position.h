// Where a value lies in a range, mapped to [-1, 1].
#pragma once

#include <cmath>

namespace zorvik {

// 2 (x - lo) / (hi - lo) - 1 as one fused multiply-add; 0.0 for a flat
// range. A span too wide for a double is measured in halves, which gives the
// same ratio.
inline double range_position(double x, double lo, double hi) {
    double span = hi - lo;
    if (!(span > 0.0)) return 0.0;
    double q = std::isfinite(span) ? (x - lo) / span : (x * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5);
    return std::fma(2.0, q, -1.0);
}

}  // namespace zorvik
