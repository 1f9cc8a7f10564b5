/*
 * Projects a high and a low from the current bar alone, with no state between steps; the weighting
 * leans towards the side on which the bar closed.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TdRangeProjection {
    static constexpr Facts facts{
        .computes = "TD range projection: the next bar's projected high and low.",
        .reads = Reads::Bar,
        .outputs = {"high", "low"},
        .first = "at the first bar",
    };

    static Result<TdRangeProjection, IndicatorError> create(const Args&) { return TdRangeProjection{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        double x;
        if (b.close < b.open) x = (b.high + 2.0 * b.low) + b.close;
        else if (b.close > b.open) x = (2.0 * b.high + b.low) + b.close;
        else x = (b.high + b.low) + 2.0 * b.close;
        // Open 10, high 12, low 8, close 11 give x = 43, so 13.5 and 9.5: the projected range
        // equals the bar's own.
        out.set<0>(x / 2.0 - b.low);
        out.set<1>(x / 2.0 - b.high);
        return out[0];
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdRangeProjection);
