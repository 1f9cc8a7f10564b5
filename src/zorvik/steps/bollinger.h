// The Bollinger core: rolling mean and population standard deviation of a
// window, from the shifted moments of the window.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik {

struct BollingerBands4 {
    double upper;
    double middle;
    double lower;
    double stddev;
};

class BollingerCore {
public:
    // period in 1..MAX_PERIOD and multiplier > 0, both checked by the caller.
    BollingerCore(uint64_t period, double multiplier)
        : moments_(static_cast<std::size_t>(period)),
          period_(period),
          period_f_(static_cast<double>(period)),
          multiplier_(multiplier) {}

    // Nothing for a non-finite x (state untouched) or while the window fills.
    std::optional<BollingerBands4> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        moments_.push(x);
        if (!moments_.full()) return std::nullopt;

        double m = moments_.sum() / period_f_;
        double middle = moments_.shift() + m;
        double variance = moments_.sum_sq() / period_f_ - m * m;
        if (variance <= 0.0) variance = 0.0;  // rounding floor; keeps NaN as NaN
        double stddev = std::sqrt(variance);
        double width = multiplier_ * stddev;
        return BollingerBands4{middle + width, middle, middle - width, stddev};
    }

    uint64_t period() const { return period_; }

private:
    ShiftedMoments moments_;  // sums about a shift re-based to the window mean every `period` updates
    uint64_t period_;
    double period_f_;
    double multiplier_;
};

// Checks in order: period zero, period above MAX_PERIOD, k not positive.
inline Result<BollingerCore, IndicatorError> make_bollinger_core(uint64_t period, double k) {
    if (auto e = check_period(period)) return Err<IndicatorError>{*e};
    if (!(k > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
    return BollingerCore(period, k);
}

}  // namespace zorvik
