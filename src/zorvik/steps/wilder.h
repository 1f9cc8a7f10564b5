// Wilder averages: the mean-seeded average (average true range, RSI gains
// and losses) and the sum-seeded smoothing of directional movement.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/indicator.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/seeded_average.h"

namespace zorvik {

// Seeded by the mean of the first n values (seed sum from -0.0), then
// avg = fma(avg, n - 1, x) * (1 / n) with both constants computed once.
// Takes any value: callers refuse bad input before pushing.
class WilderAverage {
public:
    explicit WilderAverage(uint64_t period = 1)
        : avg_(period),
          period_minus_one_(static_cast<double>(period - 1)),
          inv_period_(1.0 / static_cast<double>(period)) {}

    // The average from the n-th value on, nothing before.
    std::optional<double> push(double x) {
        return avg_.push(x, [this](double avg, double in) { return next(avg, in); });
    }

    bool seeded() const { return avg_.seeded(); }
    double value() const { return avg_.value(); }  // 0.0 until seeded
    uint64_t period() const { return avg_.count(); }

    // The recurrence of a seeded average, for a caller stepping values with
    // the average in a register, which it then hands back (set_value):
    // push(x) is set_value(next(value(), x)) once seeded.
    double next(double avg, double x) const { return std::fma(avg, period_minus_one_, x) * inv_period_; }
    void set_value(double avg) { avg_.set_moving(avg); }

private:
    SeededAverage avg_;
    double period_minus_one_;
    double inv_period_;
    ZV_PARAMS_AND_FIELDS((period_minus_one_, inv_period_), avg_)
};

// Wilder's directional-movement smoothing: seeded by the plain sum of the
// first n values (from +0.0), then s = x + (s - s / n).
class WilderSum {
public:
    explicit WilderSum(uint64_t period = 1) : period_(period), period_f_(static_cast<double>(period)) {}

    std::optional<double> push(double x) {
        if (seeded_) {
            value_ = next(value_, x, period_f_);
            return value_;
        }
        value_ = x + value_;
        ++count_;
        if (count_ != period_) return std::nullopt;
        seeded_ = true;
        return value_;
    }

    bool seeded() const { return seeded_; }
    double value() const { return value_; }  // the seed sum until seeded
    double period_f() const { return period_f_; }

    // The recurrence of a seeded smoothing, for a caller stepping values
    // with the smoothing in a register, which it then hands back
    // (set_value): push(x) is set_value(next(value(), x)) once seeded.
    template <class V>
    static V next(V s, V x, V period_f) {
        return x + (s - s / period_f);
    }
    void set_value(double value) { value_ = value; }

private:
    uint64_t period_;
    double period_f_;
    double value_ = 0.0;
    uint64_t count_ = 0;
    bool seeded_ = false;
    ZV_PARAMS_AND_FIELDS((period_, period_f_), value_, count_, seeded_)
};

// Average true range of period n: Wilder average of the true range, the
// first bar's range (no previous close) included in the seed.
class AtrState {
public:
    static Result<AtrState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return AtrState(period);
    }
    explicit AtrState(uint64_t period = 1) : avg_(period) {}

    // One validated bar; the average from the n-th bar on.
    std::optional<double> update(const CheckedCandle& bar) {
        double tr = true_range(bar.high, bar.low, prev_close_);
        prev_close_ = bar.close;
        return avg_.push(tr);
    }

    // update() of the checked bars i in [0, n) of a seeded average (the
    // previous close there), each(i, average) after each, with the previous
    // close and the average in registers.
    template <class Each>
    void update_seeded(const CandleColumns& bars, std::size_t n, Each&& each) {
        double prev = *prev_close_;
        double avg = avg_.value();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = i * bars.stride;
            const double tr = true_range(bars.high[k], bars.low[k], prev);
            prev = bars.close[k];
            avg = avg_.next(avg, tr);
            each(i, avg);
        }
        prev_close_ = prev;
        avg_.set_value(avg);
    }

    bool seeded() const { return avg_.seeded(); }
    double value() const { return avg_.value(); }
    uint64_t period() const { return avg_.period(); }

private:
    std::optional<double> prev_close_;
    WilderAverage avg_;
    ZV_FIELDS(prev_close_, avg_)
};

}  // namespace zorvik
