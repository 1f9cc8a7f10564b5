/*
 * Flags a single bar whose open and close both sit near its low, returning -1 or 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct GravestoneDoji {
    static constexpr Facts facts{
        .computes = "Gravestone doji: a doji with a long upper shadow and almost no lower one.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<GravestoneDoji, IndicatorError> create(const Args&) { return GravestoneDoji{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        const double tenth = 0.1 * r;
        // This mirrors DragonflyDoji with the shadows swapped and the sign reversed. For a range
        // of 10, body and lower shadow may be at most 1 each.
        return s.body_len() <= tenth && s.upper() >= 0.5 * r && s.lower() <= tenth ? -1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(GravestoneDoji);
