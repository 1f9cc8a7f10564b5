// Aroon: how recently the highest high and the lowest low of the last
// period + 1 valid bars occurred, each as 0 (period bars back) to 100 (the
// newest bar).
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {

struct AroonValue {
    double up;
    double down;
};

// Among equal highs (or lows) the newest bar counts. Monotonic queues keep
// the extremes and their positions, so a step costs amortised O(1).
class AroonCore {
public:
    static Result<AroonCore, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return AroonCore(period);
    }
    explicit AroonCore(uint64_t period = 1)
        : highs_(static_cast<std::size_t>(period) + 1), lows_(static_cast<std::size_t>(period) + 1), period_(period) {}

    std::optional<AroonValue> update(double high, double low) {
        highs_.push(high);
        lows_.push(low);
        if (!highs_.full()) return std::nullopt;
        const double n = static_cast<double>(period_);
        // Position 0 is the oldest of the period + 1 bars, period the newest.
        double up = static_cast<double>(period_ - highs_.age()) * 100.0 / n;
        double down = static_cast<double>(period_ - lows_.age()) * 100.0 / n;
        return AroonValue{up, down};
    }

    uint64_t warmup() const { return period_ + 1; }

private:
    MonotonicWindow<GreaterKeepsNewest> highs_;
    MonotonicWindow<LessKeepsNewest> lows_;
    uint64_t period_;
    ZV_PARAMS_AND_FIELDS((period_), highs_, lows_)
};

}  // namespace zorvik
