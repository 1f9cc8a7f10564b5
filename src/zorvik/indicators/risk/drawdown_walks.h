// The drawdown walks of the risk types over a window oldest to newest: of
// levels (the values themselves) and of a curve compounded from returns.
#pragma once

#include <cmath>
#include <cstddef>

#include "zorvik/windows/ring.h"

namespace zorvik::types {

// Calls visit(peak, x) for each level x after updating the running peak
// (starting at -infinity).
template <class F>
void walk_levels(const Ring<double>& w, F&& visit) {
    double peak = -INFINITY;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double x = w[i];
        if (x > peak) peak = x;
        visit(peak, x);
    }
}

// Calls visit(e) with the compounded curve E = E * (1 + r) after each return,
// E starting at 1.0; returns the plain mean of the returns (summed from 0.0).
template <class F>
double walk_returns(const Ring<double>& w, F&& visit) {
    double e = 1.0, sum = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double r = w[i];
        sum += r;
        e = e * (1.0 + r);
        visit(e);
    }
    return sum / static_cast<double>(w.size());
}

// Drawdown episodes of the compounded curve: each ends when the curve
// regains its peak (or at the window's end) with depth (peak - trough) / peak.
template <class F>
double walk_episodes(const Ring<double>& w, F&& on_episode) {
    double peak = 1.0, trough = 0.0;
    bool open = false;
    const double mean = walk_returns(w, [&](double e) {
        if (e >= peak) {
            if (open) on_episode((peak - trough) / peak);
            peak = e;
            open = false;
        } else {
            trough = open ? (e < trough ? e : trough) : e;
            open = true;
        }
    });
    if (open) on_episode((peak - trough) / peak);
    return mean;
}

}  // namespace zorvik::types
