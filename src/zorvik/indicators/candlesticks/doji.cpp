/*
 * Flags a single bar whose body is small against its own range, without a sign for direction.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Doji {
    static constexpr Facts facts{
        .computes = "Doji: a body of at most a tenth of the bar's range.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };
    static constexpr double body_fraction = 0.1;

    static Result<Doji, IndicatorError> create(const Args&) { return Doji{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        // A flat bar returns 0 here; without this test its zero body would pass as 0 <= 0. With a
        // range of 10, a body of 1 still counts.
        if (!(r > 0.0)) return 0.0;
        return s.body_len() <= body_fraction * r ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Doji);
