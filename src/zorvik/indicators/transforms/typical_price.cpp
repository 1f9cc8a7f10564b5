/*
 * Averages the high, low and close of one bar without keeping state; the open plays no part, and
 * the first bar already has a value.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TypicalPrice {
    static constexpr Facts facts{
        .computes = "Typical price: the mean of high, low and close.",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<TypicalPrice, IndicatorError> create(const Args&) { return TypicalPrice{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return ((b.high + b.low) + b.close) / 3.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TypicalPrice);
