// The Bollinger core: rolling mean and population standard deviation of a
// window, from the shifted moments of the window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/math/lanes.h"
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
    // window with the sums in registers (ShiftedMoments::push_full), the
    // bands of two pushes taken together, two to a vector (the same
    // operations lane by lane: a division and a square root are the slowest
    // a step takes, and a vector's cost no more than one's), in the loop of
    // the pushes, whose chain of sums they overlap.
    template <class Each>
    void update_finite(const double* x, std::size_t n, Each&& each) {
        block_steps(
            n, each, [&] { return moments_.full(); }, [&](std::size_t i) { return update(x[i]); },
            [&](std::size_t i) {
                const std::size_t last = n - i - 1;
                double shift0 = 0.0, sum0 = 0.0, sum_sq0 = 0.0;
                moments_.push_full(x + i, n - i, [&](std::size_t j, double shift, double sum, double sum_sq, bool) {
                    if ((j & 1) == 0) {
                        // The first of a pair waits for the second, unless
                        // it is the last.
                        shift0 = shift, sum0 = sum, sum_sq0 = sum_sq;
                        if (j == last) each(i + j, std::optional<BollingerBands4>(bands(shift, sum, sum_sq)));
                        return;
                    }
                    const Lanes n_f = both<Lanes>(period_f_);
                    const Lanes mean = lanes<Lanes>(sum0, sum) / n_f;
                    const Lanes middle = lanes<Lanes>(shift0, shift) + mean;
                    const Lanes variance = floor_at_zero(lanes<Lanes>(sum_sq0, sum_sq) / n_f - mean * mean);
                    const Lanes stddev = lane_sqrt(variance);
                    const Lanes width = both<Lanes>(multiplier_) * stddev;
                    const Lanes upper = middle + width, lower = middle - width;
                    each(i + j - 1, std::optional<BollingerBands4>(
                                        BollingerBands4{upper[0], middle[0], lower[0], stddev[0]}));
                    each(i + j, std::optional<BollingerBands4>(BollingerBands4{upper[1], middle[1], lower[1], stddev[1]}));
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
