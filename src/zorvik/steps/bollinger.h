// The Bollinger core: rolling mean and population standard deviation of a
// window, from the shifted moments of the window.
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
        return bands(moments_.shift(), moments_.sum(), moments_.sum_sq());
    }

    // update(x[i]) for i in [0, n), the x[i] finite, each(i, result) after
    // each: the pushes that fill the window one at a time, those of the full
    // window with the sums in registers (ShiftedMoments::push_full).
    template <class Each>
    void update_finite(const double* x, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return moments_.full(); }, [&](std::size_t i) { return update(x[i]); },
            [&](std::size_t i) {
                moments_.push_full(x + i, n - i, [&](std::size_t j, double shift, double sum, double sum_sq) {
                    each(i + j, std::optional<BollingerBands4>(bands(shift, sum, sum_sq)));
                });
            });
    }

    uint64_t period() const { return period_; }

private:
    // The bands of a full window from its sums about the shift.
    BollingerBands4 bands(double shift, double sum, double sum_sq) const {
        double m = sum / period_f_;
        double middle = shift + m;
        double variance = sum_sq / period_f_ - m * m;
        if (variance <= 0.0) variance = 0.0;  // rounding floor; keeps NaN as NaN
        double stddev = std::sqrt(variance);
        double width = multiplier_ * stddev;
        return BollingerBands4{middle + width, middle, middle - width, stddev};
    }

    ShiftedMoments moments_;  // sums about a shift re-based to the window mean every `period` updates
    uint64_t period_;
    double period_f_;
    double multiplier_;
    ZV_PARAMS_AND_FIELDS((period_), moments_, period_f_, multiplier_)
};

// Checks in order: period zero, period above MAX_PERIOD, k not positive.
inline Result<BollingerCore, IndicatorError> make_bollinger_core(uint64_t period, double k) {
    if (auto e = check_period(period)) return Err<IndicatorError>{*e};
    if (!(k > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
    return BollingerCore(period, k);
}

}  // namespace zorvik
