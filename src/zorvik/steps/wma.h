// The linearly weighted moving average step: weight 1 for the oldest value up
// to weight `period` for the newest.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// Keeps the weighted sum and the plain sum of the window and moves both by
// the entering and leaving values. Both are recomputed exactly, oldest to
// newest from -0.0, on every 16th wrap of the write position (the wrap that
// completes the first fill is not counted).
class WmaState {
public:
    static constexpr uint64_t kWrapsPerRecompute = 16;

    // Checks the period (zero, then MAX_PERIOD) and builds the state.
    static Result<WmaState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return WmaState(period);
    }

    // For a period already checked (1..MAX_PERIOD).
    explicit WmaState(uint64_t period = 1)
        : ring_(static_cast<std::size_t>(period)),
          period_(period),
          period_f_(static_cast<double>(period)),
          divisor_(((static_cast<double>(period) + 1.0) * static_cast<double>(period)) * 0.5) {}

    // Nothing for a non-finite x (state untouched) or while the window fills;
    // the weighted mean once `period` values are held.
    std::optional<double> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        if (!ring_.full()) {
            ring_.push(x);
            advance();
            sum_ = x + sum_;
            if (!ring_.full()) return std::nullopt;
            weighted_ = exact_weighted_sum();
            return weighted_ / divisor_;
        }
        double old = *ring_.push(x);
        weighted_ = (weighted_ - sum_) + x * period_f_;
        sum_ = x + (sum_ - old);
        if (advance()) {
            const bool scheduled = ++wraps_ == kWrapsPerRecompute;
            // Sums that overflowed (closes near the largest double) are also
            // rebuilt at every wrap until they are finite again, so values
            // come back once those closes have left the window; the regular
            // schedule is left as it is.
            if (scheduled || !std::isfinite(weighted_) || !std::isfinite(sum_)) recompute();
            if (scheduled) wraps_ = 0;
        }
        return weighted_ / divisor_;
    }

    uint64_t period() const { return period_; }

private:
    // Moves the write position on; true when it wrapped to 0.
    bool advance() {
        if (++write_pos_ < period_) return false;
        write_pos_ = 0;
        return true;
    }

    // Both sums exactly, oldest to newest from -0.0.
    void recompute() {
        double s = -0.0;
        for (std::size_t i = 0; i < ring_.size(); ++i) s += ring_[i];
        sum_ = s;
        weighted_ = exact_weighted_sum();
    }

    double exact_weighted_sum() const {
        double w = -0.0;
        for (std::size_t i = 0; i < ring_.size(); ++i) w += static_cast<double>(i + 1) * ring_[i];
        return w;
    }

    Ring<double> ring_;
    uint64_t period_ = 1;
    double period_f_ = 1.0;
    double divisor_ = 1.0;
    uint64_t write_pos_ = 0;
    double weighted_ = 0.0;
    double sum_ = 0.0;
    uint64_t wraps_ = 0;
    ZV_PARAMS_AND_FIELDS((period_), ring_, period_f_, divisor_, write_pos_, weighted_, sum_, wraps_)
};

}  // namespace zorvik
