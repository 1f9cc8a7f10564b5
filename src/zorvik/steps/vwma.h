// The volume-weighted moving average step over the last `period` (price,
// volume) pairs.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/error.h"
#include "zorvik/params.h"
#include "zorvik/result.h"
#include "zorvik/steps/rolling_sum.h"

namespace zorvik {

// Running sums of price x volume, volume and price, each re-summed exactly
// every `period` pairs (counted from construction).
class VwmaState {
public:
    static Result<VwmaState, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return VwmaState(period);
    }

    // For a period already checked (1..MAX_PERIOD).
    explicit VwmaState(uint64_t period = 1)
        : price_volume_(static_cast<std::size_t>(period), period),
          volume_(static_cast<std::size_t>(period), period),
          price_(static_cast<std::size_t>(period), period),
          period_f_(static_cast<double>(period)) {}

    // The inputs are not tested: callers pass the close and volume of a bar
    // that passed the bar checks. Nothing while the window fills; then the
    // volume-weighted mean, or the plain mean of the prices when the volume
    // sum is not above zero.
    std::optional<double> update(double price, double volume) {
        price_volume_.push(price * volume);
        volume_.push(volume);
        price_.push(price);
        if (!price_.full()) return std::nullopt;
        double value = volume_.sum() > 0.0 ? price_volume_.sum() / volume_.sum() : price_.sum() / period_f_;
        last_ = value;
        return value;
    }

    std::optional<double> last() const { return last_; }

private:
    std::optional<double> last_;
    RollingSum price_volume_;
    RollingSum volume_;
    RollingSum price_;
    double period_f_ = 1.0;
};

}  // namespace zorvik
