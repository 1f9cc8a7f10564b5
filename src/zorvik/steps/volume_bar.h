// Bar rules of the volume family: the typical price, the close location
// value of the accumulation/distribution line and Williams' accumulation step.
#pragma once

#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"

namespace zorvik {

// ((high + low) + close) / 3.
inline double typical_price(const CheckedCandle& b) { return ((b.high + b.low) + b.close) / 3.0; }

// ((close - low) - (high - close)) / (high - low); 0.0 for a bar of zero range.
inline double close_location_value(const CheckedCandle& b) {
    double range = b.high - b.low;
    if (range == 0.0) return 0.0;
    return ((b.close - b.low) - (b.high - b.close)) / range;
}

// The bar's move against the previous close p: close - min(low, p) on a rise,
// close - max(high, p) on a fall, 0.0 when the close is unchanged.
inline double williams_ad_step(const CheckedCandle& b, double p) {
    if (b.close > p) return b.close - (b.low < p ? b.low : p);
    if (b.close < p) return b.close - (b.high > p ? b.high : p);
    return 0.0;
}

}  // namespace zorvik

namespace zorvik {

// Williams' accumulation/distribution line: the running sum of
// williams_ad_step from the second bar on (the first only sets the previous
// close).
class WilliamsAdLine {
public:
    std::optional<double> update(const CheckedCandle& b) {
        if (!prev_close_) {
            prev_close_ = b.close;
            return std::nullopt;
        }
        wad_ = williams_ad_step(b, *prev_close_) + wad_;
        prev_close_ = b.close;
        return wad_;
    }

private:
    std::optional<double> prev_close_;
    double wad_ = 0.0;
    ZV_FIELDS(prev_close_, wad_)
};

}  // namespace zorvik
