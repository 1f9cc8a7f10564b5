// A distance of a multiple of the average true range, the common measure of
// the ATR bands and trailing stops.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/result.h"
#include "zorvik/steps/wilder.h"

namespace zorvik {

class AtrDistance {
public:
    // Checks in order: the multiplier not greater than zero, then the period
    // (zero, then MAX_PERIOD).
    static Result<AtrDistance, IndicatorError> create(uint64_t period, double multiplier) {
        if (!(multiplier > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState atr, AtrState::create(period));
        return AtrDistance(atr, multiplier);
    }

    // One valid bar; average true range x multiplier from the period-th bar on.
    std::optional<double> update(const CheckedCandle& bar) {
        auto avg = atr_.update(bar);
        if (!avg) return std::nullopt;
        return *avg * multiplier_;
    }

    uint64_t period() const { return atr_.period(); }

private:
    AtrDistance(AtrState atr, double multiplier) : atr_(atr), multiplier_(multiplier) {}

    AtrState atr_;
    double multiplier_;
    ZV_FIELDS(atr_, multiplier_)
};

}  // namespace zorvik
