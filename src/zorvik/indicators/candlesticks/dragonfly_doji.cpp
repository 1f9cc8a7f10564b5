/*
 * Flags a single bar whose open and close both sit near its high, returning 1 or 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct DragonflyDoji {
    static constexpr Facts facts{
        .computes = "Dragonfly doji: a doji with a long lower shadow and almost no upper one.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<DragonflyDoji, IndicatorError> create(const Args&) { return DragonflyDoji{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        const double tenth = 0.1 * r;
        // Body and upper shadow together take at most a fifth of the range, so a matching lower
        // shadow covers about 0.8 of it, well over the half tested here.
        return s.body_len() <= tenth && s.lower() >= 0.5 * r && s.upper() <= tenth ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(DragonflyDoji);
