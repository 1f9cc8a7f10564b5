/*
 * Returns the midpoint of one bar's high and low without state, through a helper that avoids
 * overflow when the two prices are added.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct MedianPrice {
    static constexpr Facts facts{
        .computes = "Median price: the midpoint of the bar's high and low.",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<MedianPrice, IndicatorError> create(const Args&) { return MedianPrice{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return overflow_safe_midpoint(b.high, b.low);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(MedianPrice);
