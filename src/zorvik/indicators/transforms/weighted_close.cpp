/*
 * Averages one bar's high, low and close with the close counted twice, hence four terms and the
 * factor 0.25; no state is kept between bars.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct WeightedClose {
    static constexpr Facts facts{
        .computes = "Weighted close: high, low and twice the close, averaged.",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<WeightedClose, IndicatorError> create(const Args&) { return WeightedClose{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return ((b.high + b.low) + (b.close + b.close)) * 0.25;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(WeightedClose);
