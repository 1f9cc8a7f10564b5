// The simple moving average step shared by every type that averages a
// derived series over a window.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/block_steps.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

// Mean of the last `period` accepted values. The running sum is re-summed
// exactly every 16 * period accepted values.
class SmaState {
public:
    static constexpr uint64_t kResumFactor = 16;

    // Checks the period (zero, then MAX_PERIOD) and builds the state.
    static Result<SmaState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return SmaState(period);
    }

    // For a period already checked (1..MAX_PERIOD).
    explicit SmaState(uint64_t period = 1)
        : window_(static_cast<std::size_t>(period), kResumFactor * period),
          period_(period),
          period_f_(static_cast<double>(period)) {}

    // One value in: nothing for a non-finite x (state untouched) or while the
    // window fills; the mean once `period` values are held (the value itself
    // when they are all the same, +0.0 for zeros of either sign).
    std::optional<double> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        window_.push(x);
        if (!window_.full()) return std::nullopt;
        if (window_.flat()) return x + 0.0;
        return window_.sum() / period_f_;
    }

    // update(x[i]) for i in [0, n), the x[i] finite, each(i, result) after
    // each: the pushes that fill the window one at a time, those of the
    // full window with the sum kept in a register (RollingSum::push_full).
    template <class Each>
    void update_finite(const double* x, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return window_.full(); }, [&](std::size_t i) { return update(x[i]); },
            [&](std::size_t i) {
                window_.push_full(x + i, n - i, [&](std::size_t j, double sum, bool flat) {
                    each(i + j, std::optional<double>(flat ? x[i + j] + 0.0 : sum / period_f_));
                });
            });
    }

    uint64_t period() const { return period_; }
    uint64_t warmup() const { return period_; }
    bool full() const { return window_.full(); }
    const RollingSum& window() const { return window_; }

private:
    RollingSum window_;
    uint64_t period_ = 1;
    double period_f_ = 1.0;
    ZV_PARAMS_AND_FIELDS((period_), window_, period_f_)
};

}  // namespace zorvik
