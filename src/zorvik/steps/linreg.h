// The rolling least-squares line through the last `period` values, with the
// positions 0 (oldest) .. period - 1 (newest) as abscissae.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik {

// Sy and Syy are the shifted moments of the window (about K: the first
// value, then the window mean of the latest re-base, so large price levels do
// not swamp the cross products); Sxy = sum of position * (y - K) is kept
// beside them. All move by the leaving and entering values and are rebuilt
// exactly every `period` accepted values, counted from construction (and
// whenever the moments re-base early after a change of level). A flat window
// gives slope 0.0 and its value as the line, exactly.
class LinRegState {
public:
    // The period rule of the regression users: 0 is ZeroPeriod, below 2 is
    // InvalidPeriod with the user's own text, above MAX_PERIOD InvalidPeriod.
    static std::optional<IndicatorError> check(uint64_t period, const char* too_short) {
        if (period == 0) return zero_period();
        if (period < 2) return invalid_period(too_short);
        if (period > MAX_PERIOD) return invalid_period(kMaxPeriodMessage);
        return std::nullopt;
    }

    // The period rule of the regression family types: below 2 (0 included) is
    // InvalidPeriod with the type's own text, above MAX_PERIOD InvalidPeriod.
    static std::optional<IndicatorError> check_at_least_two(uint64_t period, const char* too_short) {
        if (period < 2) return invalid_period(too_short);
        if (period > MAX_PERIOD) return invalid_period(kMaxPeriodMessage);
        return std::nullopt;
    }

    // For a period already checked (2..MAX_PERIOD).
    explicit LinRegState(uint64_t period = 2)
        : moments_(static_cast<std::size_t>(period)), period_(period), n_(static_cast<double>(period)) {
        sum_x_ = ((n_ - 1.0) * n_) * 0.5;
        denom_ = ((((n_ - 1.0) * n_) * (n_ + n_ - 1.0)) / 6.0) * n_ - sum_x_ * sum_x_;
    }

    // Takes y into the window; false (state untouched) for a non-finite y.
    bool push(double y) {
        if (!std::isfinite(y)) return false;
        const auto& window = moments_.window();
        std::size_t i = window.size();
        if (window.full()) {
            // Every remaining value moves one position down.
            sum_xy_ = (window.front() - moments_.shift()) + (sum_xy_ - moments_.sum());
            i = window.size() - 1;
        }
        const double shift = moments_.shift_set() ? moments_.shift() : y;
        sum_xy_ = static_cast<double>(i) * (y - shift) + sum_xy_;
        if (moments_.push(y)) rebuild_sum_xy();
        return true;
    }

    bool full() const { return moments_.full(); }

    // Slope b of the fitted line (full window); 0.0 for a flat window.
    double slope() const {
        const auto sums = moments_.if_not_flat();
        return sums ? slope(*sums) : 0.0;
    }
    // The line's value at the oldest point, for a given slope b; a flat
    // window's line is its value (a zero as +0.0).
    double intercept(double b) const {
        const auto sums = moments_.if_not_flat();
        return sums ? intercept(*sums, b) : moments_.window().back() + 0.0;
    }

    // One value in: nothing for a non-finite y (state untouched) or while the
    // window fills; then the line's value at the newest point. A flat window
    // is tested once: (n - 1) * 0.0 + value is value + 0.0.
    std::optional<double> update(double y) {
        if (!push(y) || !full()) return std::nullopt;
        const auto sums = moments_.if_not_flat();
        if (!sums) return moments_.window().back() + 0.0;
        double b = slope(*sums);
        return (n_ - 1.0) * b + intercept(*sums, b);
    }

    // As update, giving the slope of the line.
    std::optional<double> update_slope(double y) {
        if (!push(y) || !full()) return std::nullopt;
        return slope();
    }

    // As update, giving the line one step beyond the newest point.
    std::optional<double> update_forecast(double y) {
        if (!push(y) || !full()) return std::nullopt;
        const auto sums = moments_.if_not_flat();
        if (!sums) return moments_.window().back() + 0.0;  // value + n * 0.0
        double b = slope(*sums);
        return intercept(*sums, b) + n_ * b;
    }

    uint64_t period() const { return period_; }
    const ShiftedMoments& moments() const { return moments_; }  // Sy, Syy and the window
    double sum_x() const { return sum_x_; }
    double denom() const { return denom_; }

private:
    // slope() and intercept() read from the sums of a window that is not
    // flat.
    double slope(const ShiftedMoments::NotFlat& sums) const { return (sum_xy_ * n_ - sum_x_ * sums.sum()) / denom_; }
    double intercept(const ShiftedMoments::NotFlat& sums, double b) const {
        return sums.shift() + (sums.sum() - sum_x_ * b) / n_;
    }

    // After a re-base of the moments: Sxy rebuilt about the new shift,
    // oldest to newest from 0.0. Out of line, as the re-base.
    [[gnu::noinline]] void rebuild_sum_xy() {
        const double shift = moments_.shift();
        double sum_xy = 0.0, position = 0.0;  // whole numbers: counted exactly
        moments_.window().for_each([&](double v) {
            sum_xy += (v - shift) * position;
            position += 1.0;
        });
        sum_xy_ = sum_xy;
    }

    ShiftedMoments moments_;
    double sum_xy_ = 0.0;
    uint64_t period_ = 2;
    double n_ = 2.0;
    double sum_x_ = 1.0;
    double denom_ = 1.0;
    ZV_PARAMS_AND_FIELDS((period_), moments_, sum_xy_, n_, sum_x_, denom_)
};

}  // namespace zorvik
