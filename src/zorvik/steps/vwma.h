// The volume-weighted moving average step over the last `period` (price,
// volume) pairs.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

// Running sums of price x volume, volume and price, each re-summed exactly
// every `period` pairs (counted from construction). Beside them an exact
// count of the window's non-zero volumes tells a window without volume from
// a rounding residue left in the volume sum, which would otherwise divide
// one residue by another.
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
    // volume-weighted mean, or the plain mean of the prices when the window
    // holds no volume (or its volume sum is not above zero); the price itself
    // when the window holds one price (a zero as +0.0).
    std::optional<double> update(double price, double volume) {
        if (volume_.full() && volume_.window().front() != 0.0) --nonzero_volumes_;
        if (volume != 0.0) ++nonzero_volumes_;
        price_volume_.push(price * volume);
        volume_.push(volume);
        price_.push(price);
        if (!price_.full()) return std::nullopt;
        if (price_.flat()) return price + 0.0;
        const bool has_volume = nonzero_volumes_ > 0 && volume_.sum() > 0.0;
        return has_volume ? price_volume_.sum() / volume_.sum() : price_.sum() / period_f_;
    }

private:
    RollingSum price_volume_;
    RollingSum volume_;
    RollingSum price_;
    uint64_t nonzero_volumes_ = 0;
    double period_f_ = 1.0;
    ZV_FIELDS(price_volume_, volume_, price_, nonzero_volumes_, period_f_)
};

}  // namespace zorvik
