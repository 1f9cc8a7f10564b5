/*
 * Classifies a single bar through the marubozu_end rule shared with ClosingMarubozu, so no window
 * or warmup is needed.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct BeltHold {
    static constexpr Facts facts{
        .computes = "Belt hold: a body of at least half the range that opens at its extreme.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };
    static constexpr double shadow_fraction = 0.05;

    static Result<BeltHold, IndicatorError> create(const Args&) { return BeltHold{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        // The final false selects the opening end; ClosingMarubozu passes true for the close. A
        // range of 10 needs a body of at least 5.
        return CandleRules::marubozu_end(s, 0.5, shadow_fraction, false);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(BeltHold);
