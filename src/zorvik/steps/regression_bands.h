// Least-squares channel of the last `period` closes: the fitted line's value
// at the newest close, plus and minus k times the residuals' deviation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// The deviation is sqrt(SSR / (n - dof)), dof 0 for the channel's root mean
// square residual and 2 for the standard error of the estimate. The fit is
// recomputed over the window on every step, in window order.
class RegressionBandsState {
public:
    // Checks in order: period below `min_period` (InvalidPeriod with
    // `too_short`), above MAX_PERIOD, then k not greater than zero.
    static Result<RegressionBandsState, IndicatorError> create(uint64_t period, double k, uint64_t min_period,
                                                               const char* too_short, double dof) {
        if (period < min_period) return Err<IndicatorError>{invalid_period(too_short)};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (!(k > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return RegressionBandsState(period, k, dof);
    }

    // period >= dof + 1 and <= MAX_PERIOD, k > 0, checked by the caller.
    RegressionBandsState(uint64_t period = 2, double k = 1.0, double dof = 0.0)
        : window_(static_cast<std::size_t>(period)), n_(static_cast<double>(period)), k_(k), dof_(dof) {
        sx_ = ((n_ + -1.0) * n_) * 0.5;
        sxx_ = ((n_ + -1.0) * n_) * ((n_ + n_) + -1.0) / 6.0;
    }

    // One finite close; (upper, middle, lower) once the window is full.
    std::optional<ChannelValue> update(double x) {
        window_.push(x);
        if (!window_.full()) return std::nullopt;
        const std::size_t count = window_.size();
        double total = -0.0;
        for (std::size_t i = 0; i < count; ++i) total += window_[i];
        double mean = total / n_;
        const auto [sy, sxy] = centered_sums(window_, mean);
        double b = (sxy * n_ - sy * sx_) / (sxx_ * n_ - sx_ * sx_);
        double a = (sy - sx_ * b) / n_;
        double ssr = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            double r = (window_[i] - mean) - (a + b * static_cast<double>(i));
            ssr += r * r;
        }
        double s = dof_ == 0.0 ? std::sqrt(ssr / n_) : std::sqrt(ssr / (n_ + -dof_));
        double middle = ((n_ + -1.0) * b) + (mean + a);
        return around(middle, s * k_);
    }

    std::size_t period() const { return window_.length(); }

private:
    Ring<double> window_;
    double n_;
    double k_;
    double dof_;
    double sx_ = 0.0;
    double sxx_ = 0.0;
    ZV_FIELDS(window_, n_, k_, dof_, sx_, sxx_)
};

}  // namespace zorvik
