// The one-lag regressions of a window of spreads: the current value (or its
// change) on the previous value, over the window's n - 1 neighbouring pairs.
#pragma once

#include <cstddef>

#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct LagSlope {
    double cov;  // of the lagged value and the dependent value
    double var;  // of the lagged value, at least 0
};

// kChange false: s_t on s_(t-1); true: s_t - s_(t-1) on s_(t-1).
template <bool kChange>
LagSlope lag_regression(const Ring<double>& w) {
    const std::size_t n = w.size();
    const double m = static_cast<double>(n - 1);
    auto dep = [&w](std::size_t i) { return kChange ? w[i] - w[i - 1] : w[i]; };
    double ml = 0.0, md = 0.0;
    bool flat = true;  // the lagged values all equal: no variance, exactly
    for (std::size_t i = 1; i < n; ++i) {
        ml += w[i - 1];
        md += dep(i);
        flat = flat && w[i - 1] == w[0];
    }
    if (flat) return LagSlope{0.0, 0.0};
    ml /= m;
    md /= m;
    double var = 0.0, cov = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double dl = w[i - 1] - ml;
        var += dl * dl;
        cov += dl * (dep(i) - md);
    }
    var /= m;
    return LagSlope{cov / m, var > 0.0 ? var : 0.0};
}

}  // namespace zorvik::types
