/*
 * Measures which wick of a single bar is longer, as a signed fraction of the range, without state.
 */
#include <algorithm>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct WickRatio {
    static constexpr Facts facts{
        .computes = "Wick ratio: upper wick less lower wick, over the range (0.0 for a flat bar); positive when the "
                    "upper shadow is the longer one.",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<WickRatio, IndicatorError> create(const Args&) { return WickRatio{}; }
    std::optional<double> step(const CheckedCandle& b) {
        double range = b.high - b.low;
        if (range == 0.0) return 0.0;
        // The body's upper end is the larger of open and close. High 14, low 10, open 11 and close
        // 12 give wicks of 2 and 1, so 0.25.
        double upper_wick = b.high - std::max(b.open, b.close);
        double lower_wick = std::min(b.open, b.close) - b.low;
        return (upper_wick - lower_wick) / range;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(WickRatio);
