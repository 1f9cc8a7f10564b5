/*
 * Classifies a single bar by its closing end, using the same marubozu_end rule as BeltHold.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ClosingMarubozu {
    static constexpr Facts facts{
        .computes = "Closing marubozu: a body of at least 0.7 of the range that closes at its extreme.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<ClosingMarubozu, IndicatorError> create(const Args&) { return ClosingMarubozu{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        // The final true selects the closing end, and 0.7 asks for a longer body than BeltHold's
        // 0.5: at least 7 of a range of 10.
        return CandleRules::marubozu_end(s, 0.7, 0.05, true);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ClosingMarubozu);
