// The Wilder RSI state and step shared by the RSI-based oscillators.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/wilder.h"

namespace zorvik {

// RSI over Wilder-smoothed gains and losses. The first input only becomes
// the previous input; the first RSI comes with input n + 1.
class RsiState {
public:
    // Checks the period (zero, then MAX_PERIOD) and builds the state.
    static Result<RsiState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return RsiState(period);
    }
    explicit RsiState(uint64_t period = 1) : gain_(period), loss_(period), period_(period) {}

    // wilder_rsi_step: nothing for a non-finite x (state untouched), for the
    // first input and while seeding; the RSI otherwise, 50.0 when both
    // averages are zero.
    std::optional<double> step(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        if (!prev_) {
            prev_ = x;
            return std::nullopt;
        }
        double change = x - *prev_;
        prev_ = x;
        double gain = change > 0.0 ? change : 0.0;
        double loss = change < 0.0 ? -change : 0.0;
        auto g = gain_.push(gain);
        auto l = loss_.push(loss);
        if (!g || !l) return std::nullopt;
        double sum = *g + *l;
        return sum == 0.0 ? 50.0 : (*g * 100.0) / sum;
    }

    std::optional<double> update(double x) { return step(x); }

    // step(x[i]) for i in [0, n), the x[i] finite, each(i, result) after
    // each: one at a time until the averages are seeded, then with the
    // previous close and both averages in registers.
    template <class Each>
    void update_finite(const double* x, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !gain_.seeded(); ++i) each(i, step(x[i]));
        if (i == n) return;
        double prev = *prev_, g = gain_.value(), l = loss_.value();
        for (; i < n; ++i) {
            const double change = x[i] - prev;
            prev = x[i];
            const double gain = change > 0.0 ? change : 0.0;
            const double loss = change < 0.0 ? -change : 0.0;
            g = gain_.next(g, gain);
            l = loss_.next(l, loss);
            const double sum = g + l;
            each(i, std::optional<double>(sum == 0.0 ? 50.0 : (g * 100.0) / sum));
        }
        prev_ = prev;
        gain_.set_value(g);
        loss_.set_value(l);
    }

    uint64_t period() const { return period_; }
    uint64_t warmup() const { return period_ + 1; }

private:
    WilderAverage gain_;
    WilderAverage loss_;
    uint64_t period_;
    std::optional<double> prev_;
    ZV_PARAMS_AND_FIELDS((period_), gain_, loss_, prev_)
};

inline std::optional<double> wilder_rsi_step(RsiState& state, double x) { return state.step(x); }

}  // namespace zorvik
