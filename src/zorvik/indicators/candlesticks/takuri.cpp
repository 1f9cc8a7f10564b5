/*
 * Tests each bar alone for a tiny body at the top of a long lower shadow.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Takuri {
    static constexpr Facts facts{
        .computes = "Takuri: a doji with a lower shadow of at least 0.7 of the range and almost no upper one.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<Takuri, IndicatorError> create(const Args&) { return Takuri{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        // Without this exit a flat bar would match, as the three limits below would be zero and
        // its parts would meet them.
        if (!(r > 0.0)) return 0.0;
        return s.body_len() <= 0.1 * r && s.lower() >= 0.7 * r && s.upper() <= 0.05 * r ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Takuri);
