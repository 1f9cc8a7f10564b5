/*
 * Tests one bar by itself for a tiny body with long shadows on both sides.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct LongLeggedDoji {
    static constexpr Facts facts{
        .computes = "Long-legged doji: a doji with both shadows at least 0.3 of the range.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<LongLeggedDoji, IndicatorError> create(const Args&) { return LongLeggedDoji{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        // A flat bar must leave here: with a zero range the limits below would all be zero and the
        // bar would pass.
        if (!(r > 0.0)) return 0.0;
        const double leg = 0.3 * r;
        // The limits are inclusive: on a range of 10, a body of 1 with shadows of 4 and 5 gives
        // 1.0.
        return s.body_len() <= 0.1 * r && s.lower() >= leg && s.upper() >= leg ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(LongLeggedDoji);
