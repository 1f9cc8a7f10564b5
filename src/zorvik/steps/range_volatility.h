// The rolling window of per-bar variance terms shared by the range-based
// volatility estimators (Parkinson, Garman-Klass, Rogers-Satchell): the mean
// term, scaled, as an annualised percentage.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/result.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

class RangeVolatilityWindow {
public:
    // Either parameter 0 is ZeroPeriod. The period has no upper bound: the
    // window grows with the bars it holds. `scale` multiplies the term sum
    // before the division by the period (1.0 where the estimator has none).
    static Result<RangeVolatilityWindow, IndicatorError> create(uint64_t period, uint64_t annualization,
                                                                 double scale) {
        if (period == 0 || annualization == 0) return Err<IndicatorError>{zero_period()};
        return RangeVolatilityWindow(period, annualization, scale);
    }

    // One bar's term (taken as it is, non-finite included: it leaves the sum
    // again at the exact re-sum after it has left the window). Nothing until
    // `period` terms are held; then sqrt((sum * scale) / n, floored at +0.0) *
    // sqrt(a) * 100. A window of zero terms (flat bars) sums to exactly 0.0.
    std::optional<double> push(double term) {
        terms_.push(term);
        if (!terms_.full()) return std::nullopt;
        double variance = (terms_.sum_or_exact_zero() * scale_) / n_;
        if (variance <= 0.0) variance = 0.0;  // a NaN (a non-finite term held) stays NaN
        return std::sqrt(variance) * root_a_ * 100.0;
    }

    uint64_t period() const { return period_; }

private:
    RangeVolatilityWindow(uint64_t period, uint64_t annualization, double scale)
        : terms_(static_cast<std::size_t>(period), period),
          period_(period),
          n_(static_cast<double>(period)),
          root_a_(std::sqrt(static_cast<double>(annualization))),
          scale_(scale) {}

    RollingSum terms_;
    uint64_t period_;
    double n_;
    double root_a_;
    double scale_;
    ZV_PARAMS_AND_FIELDS((period_), terms_, n_, root_a_, scale_)
};

}  // namespace zorvik
