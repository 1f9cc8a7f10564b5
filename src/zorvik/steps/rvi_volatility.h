// The relative volatility step: the standard deviation of the last `period`
// closes credited to an up or a down side by the close's direction, both
// sides Wilder-smoothed, reported as the up share in percent.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/shifted_moments.h"
#include "zorvik/steps/wilder.h"

namespace zorvik {

class RviState {
public:
    // Checks: 0 is ZeroPeriod, above MAX_PERIOD InvalidPeriod, 1 InvalidPeriod.
    static std::optional<IndicatorError> check(uint64_t period) {
        if (auto e = check_period(period)) return e;
        if (period == 1) return invalid_period("RVI period must be >= 2");
        return std::nullopt;
    }
    static Result<RviState, IndicatorError> create(uint64_t period) {
        if (auto e = check(period)) return Err<IndicatorError>{*e};
        return RviState(period);
    }

    // For a period already checked (2..MAX_PERIOD).
    explicit RviState(uint64_t period = 2)
        : closes_(static_cast<std::size_t>(period)),
          up_seed_(period),
          down_seed_(period),
          n_(static_cast<double>(period)) {}

    // One close: nothing for a non-finite close (state untouched) and until
    // both averages exist (the (2 * period - 1)-th close); then the RVI in
    // [0, 100], 50.0 when both averages are zero.
    std::optional<double> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        closes_.push(x);
        if (!closes_.full()) {
            prev_close_ = x;
            return std::nullopt;
        }
        double sd = std::sqrt(closes_.variance());
        double up = prev_close_ && x > *prev_close_ ? sd : 0.0;
        double down = prev_close_ && x < *prev_close_ ? sd : 0.0;
        prev_close_ = x;
        // Closes so far apart that their squared deviations pass the largest
        // double leave no measurable deviation until the exact re-base after
        // they have gone: the close stays in the window, but nothing enters
        // the averages, which would otherwise keep infinity for good.
        if (!std::isfinite(closes_.sum_sq())) return std::nullopt;
        if (avg_up_ && avg_down_) {
            avg_up_ = std::fma(*avg_up_, n_ - 1.0, up) / n_;
            avg_down_ = std::fma(*avg_down_, n_ - 1.0, down) / n_;
        } else {
            auto u = up_seed_.push(up);
            auto d = down_seed_.push(down);
            if (!u || !d) return std::nullopt;
            avg_up_ = *u;
            avg_down_ = *d;
        }
        double s = *avg_up_ + *avg_down_;
        return s == 0.0 ? 50.0 : *avg_up_ * 100.0 / s;
    }


private:
    std::optional<double> prev_close_;
    std::optional<double> avg_up_;
    std::optional<double> avg_down_;
    ShiftedMoments closes_;
    WilderAverage up_seed_;    // only its seeding (mean of the first `period` values) is used
    WilderAverage down_seed_;
    double n_ = 2.0;
    ZV_FIELDS(prev_close_, avg_up_, avg_down_, closes_, up_seed_, down_seed_, n_)
};

}  // namespace zorvik
