/*
 * Averages the four prices of one bar without keeping any state, so each result depends on that
 * bar alone and the first bar already has a value.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct AvgPrice {
    static constexpr Facts facts{
        .computes = "Average price: the mean of open, high, low and close.",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<AvgPrice, IndicatorError> create(const Args&) { return AvgPrice{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return (((b.open + b.high) + b.low) + b.close) * 0.25;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(AvgPrice);
