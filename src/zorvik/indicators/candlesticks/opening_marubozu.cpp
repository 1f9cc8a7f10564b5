/*
 * Reads one bar at a time and returns the answer of the shared marubozu_end rule unchanged, so an
 * edit to that rule also changes this score.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct OpeningMarubozu {
    static constexpr Facts facts{
        .computes = "Opening marubozu: a body of at least 0.7 of the range that opens at its extreme.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<OpeningMarubozu, IndicatorError> create(const Args&) { return OpeningMarubozu{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        // The 0.7 is the least share of the range that the body may take.
        return CandleRules::marubozu_end(s, 0.7, 0.05, false);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(OpeningMarubozu);
