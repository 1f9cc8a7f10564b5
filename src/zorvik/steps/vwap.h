// Cumulative sums of a volume-weighted average price: typical price times
// volume and volume, from the first bar (or the start of a session).
#pragma once

#include <optional>

#include "zorvik/candle.h"
#include "zorvik/steps/volume_bar.h"

namespace zorvik {

struct VwapSums {
    double cum_pv = 0.0;
    double cum_volume = 0.0;

    void add(const CheckedCandle& b) {
        cum_pv = cum_pv + b.volume * typical_price(b);
        cum_volume = b.volume + cum_volume;
    }
    void restart() { *this = VwapSums{}; }

    // The average price, or nothing before any volume has traded.
    std::optional<double> value() const {
        if (cum_volume == 0.0) return std::nullopt;
        return cum_pv / cum_volume;
    }
};

}  // namespace zorvik
