// The smoothed moving average step (weight 1 / period), seeded by the plain
// mean of its first `period` values. Embedded by the Alligator lines; its
// seeding is shared with the McGinley dynamic.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"

namespace zorvik {

class SmmaState {
public:
    // Checks the period (zero, then MAX_PERIOD) and builds the state.
    static Result<SmmaState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return SmmaState(period);
    }

    // For a period already checked (1..MAX_PERIOD).
    explicit SmmaState(uint64_t period = 1)
        : period_(period), period_f_(static_cast<double>(period)) {}

    // Takes x: seed sum = x + seed sum while seeding (the value becomes the
    // seed mean at the period-th value), then value = (x + value * (n - 1)) / n.
    // Returns false and changes nothing when x or the new state is not finite.
    bool advance(double x) {
        if (!std::isfinite(x)) return false;
        if (!value_) return take_seed(x);
        double v = (x + *value_ * (period_f_ - 1.0)) / period_f_;
        if (!std::isfinite(v)) return false;
        value_ = v;
        return true;
    }

    // The value after taking x; nothing while seeding or when x is refused.
    std::optional<double> update(double x) {
        if (!advance(x)) return std::nullopt;
        return value_;
    }

    // Seeding phase only (no value yet): adds x to the seed sum and, at the
    // period-th value, sets the value to the seed mean. Returns false and
    // changes nothing when the sum would not be finite.
    bool take_seed(double x) {
        double s = x + seed_sum_;
        if (!std::isfinite(s)) return false;
        seed_sum_ = s;
        if (++seed_count_ >= period_) value_ = seed_sum_ / period_f_;
        return true;
    }

    // Replaces the value of a seeded state (recursions of their own).
    void set_value(double v) { value_ = v; }

    const std::optional<double>& value() const { return value_; }
    uint64_t period() const { return period_; }
    double period_f() const { return period_f_; }

private:
    std::optional<double> value_;
    uint64_t seed_count_ = 0;  // values held by the seed window
    uint64_t period_ = 1;
    double period_f_ = 1.0;
    double seed_sum_ = 0.0;
    ZV_PARAMS_AND_FIELDS((period_), value_, seed_count_, period_f_, seed_sum_)
};

}  // namespace zorvik
