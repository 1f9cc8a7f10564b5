// Projection bands: every high and low of the window carried forward to the
// newest bar along the window's least-squares slope; the bands are the
// highest projected high and the lowest projected low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

class ProjectionBandsState {
public:
    // period below 2, then above MAX_PERIOD: InvalidPeriod.
    static Result<ProjectionBandsState, IndicatorError> create(uint64_t period) {
        if (period < 2) return Err<IndicatorError>{invalid_period("projection bands need period >= 2")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return ProjectionBandsState(period);
    }
    explicit ProjectionBandsState(uint64_t period = 2)
        : highs_(static_cast<std::size_t>(period)), lows_(static_cast<std::size_t>(period)), period_(period) {
        double n = static_cast<double>(period);
        sx_ = ((n + -1.0) * n) * 0.5;
        sxx_ = ((n + -1.0) * n) * ((n + n) + -1.0) / 6.0;
    }

    // One valid bar's high and low; (upper, middle, lower) once the window
    // is full. The whole window is projected on every step (the slope moves
    // with each bar).
    std::optional<ChannelValue> update(double high, double low) {
        highs_.push(high);
        lows_.push(low);
        if (!highs_.full()) return std::nullopt;
        double slope_h = ring_regression_slope(highs_, period_, sx_, sxx_);
        double slope_l = ring_regression_slope(lows_, period_, sx_, sxx_);
        double upper = -INFINITY;
        double lower = INFINITY;
        for (std::size_t i = 0; i < highs_.size(); ++i) {
            double steps = static_cast<double>(static_cast<std::size_t>(period_ - 1) - i);
            double ph = slope_h * steps + highs_[i];
            double pl = slope_l * steps + lows_[i];
            if (ph > upper) upper = ph;
            if (pl < lower) lower = pl;
        }
        return ChannelValue{upper, overflow_safe_midpoint(lower, upper), lower};
    }

    uint64_t period() const { return period_; }

private:
    Ring<double> highs_;
    Ring<double> lows_;
    uint64_t period_;
    double sx_ = 0.0;
    double sxx_ = 0.0;
    ZV_PARAMS_AND_FIELDS((period_), highs_, lows_, sx_, sxx_)
};

}  // namespace zorvik
