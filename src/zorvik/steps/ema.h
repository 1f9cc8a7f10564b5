// The exponential moving average step embedded by every EMA-smoothing type.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/seeded_average.h"

namespace zorvik {

// The exponential smoothing factor of a period: 2 / (period + 1).
inline double smoothing_factor(uint64_t period) { return 2.0 / (static_cast<double>(period) + 1.0); }

// Seeds with the plain mean of its first `period` accepted inputs (seed sum
// from -0.0), then value = fma(alpha, x, one_minus_alpha * value). With
// KeepConstant a constant input keeps the value on it exactly (see
// BasicSeededAverage): the types that state exact values for a constant
// input take that one (SteadyEma), at the cost of a test per step; the
// others take EmaState.
template <bool KeepConstant>
class BasicEma {
public:
    // Checks the period (zero, then MAX_PERIOD) and builds the standard EMA.
    static Result<BasicEma, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return BasicEma(period);
    }

    // Standard EMA of a checked period: alpha = 2 / (period + 1).
    explicit BasicEma(uint64_t period = 1)
        : BasicEma(period, smoothing_factor(period)) {}

    // Custom smoothing factor; `seed_count` inputs are averaged for the seed
    // (1 seeds with the first input). one_minus_alpha = 1 - alpha.
    BasicEma(uint64_t seed_count, double alpha)
        : avg_(seed_count), alpha_(alpha), one_minus_alpha_(1.0 - alpha) {}

    // Nothing for a non-finite x (state untouched) or while seeding; the
    // average otherwise.
    std::optional<double> push(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        return avg_.push(x, [this](double value, double in) { return next(value, in); });
    }

    // The recurrence of a moving average (moving()), for a caller stepping
    // finite inputs with the value in a register, which it then hands back
    // (set_moving): push(x) is set_moving(next(value(), x)) there.
    bool moving() const { return avg_.moving(); }
    double next(double value, double x) const { return std::fma(alpha_, x, one_minus_alpha_ * value); }
    void set_moving(double value) { avg_.set_moving(value); }
    std::optional<double> update(double x) { return push(x); }

    bool seeded() const { return avg_.seeded(); }
    double value() const { return avg_.value(); }  // 0.0 until seeded
    uint64_t period() const { return avg_.count(); }
    uint64_t warmup() const { return avg_.count(); }
    double alpha() const { return alpha_; }
    double one_minus_alpha() const { return one_minus_alpha_; }

private:
    BasicSeededAverage<KeepConstant> avg_;
    double alpha_ = 1.0;
    double one_minus_alpha_ = 0.0;
    ZV_FIELDS(avg_, alpha_, one_minus_alpha_)
};

using EmaState = BasicEma<false>;
using SteadyEma = BasicEma<true>;

}  // namespace zorvik
