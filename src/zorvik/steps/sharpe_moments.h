// The sample standard deviation of a window of returns from its shifted
// running moments, shared by the Sharpe-style ratios.
#pragma once

#include <cmath>

#include "zorvik/windows/shifted_moments.h"

namespace zorvik {

struct SampleMoments {
    double mean;
    double variance;  // sample variance, clamped at 0.0

    // A flat window: its value and no variance, exactly.
    static SampleMoments of(const ShiftedMoments& m) {
        if (m.flat()) return SampleMoments{m.window().back(), 0.0};
        const double n = m.n();
        const double mean_dev = m.sum() / n;
        double var = (m.sum_sq() - n * (mean_dev * mean_dev)) / (n - 1.0);
        if (!(var > 0.0)) var = 0.0;
        return SampleMoments{m.shift() + mean_dev, var};
    }
};

}  // namespace zorvik
