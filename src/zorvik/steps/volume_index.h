// The positive and negative volume indexes: one line from 1000 that follows
// the relative change of the close on the bars whose volume moved the chosen
// way against the previous bar.
#pragma once

#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"

namespace zorvik {

class VolumeIndex {
public:
    enum class Side { Rising, Falling };

    double update(const CheckedCandle& b, Side side) {
        if (prev_close_ && prev_volume_ && *prev_close_ != 0.0) {
            const double p = *prev_close_;
            const bool moves = side == Side::Rising ? b.volume > *prev_volume_ : b.volume < *prev_volume_;
            if (moves) index_ = index_ + ((b.close - p) / p) * index_;
        }
        prev_close_ = b.close;
        prev_volume_ = b.volume;
        return index_;
    }

private:
    std::optional<double> prev_close_;
    std::optional<double> prev_volume_;
    double index_ = 1000.0;
    ZV_FIELDS(prev_close_, prev_volume_, index_)
};

}  // namespace zorvik
