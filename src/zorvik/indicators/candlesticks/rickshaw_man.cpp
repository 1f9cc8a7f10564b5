/*
 * Accepts a single bar with a tiny body and two long shadows only if the body is also close to the
 * centre.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct RickshawMan {
    static constexpr Facts facts{
        .computes = "Rickshaw man: a long-legged doji whose body sits near the middle of the range.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<RickshawMan, IndicatorError> create(const Args&) { return RickshawMan{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        // Flat bars have to leave here because r is a divisor below.
        if (!(r > 0.0)) return 0.0;
        const double leg = 0.3 * r;
        if (!(s.body_len() <= 0.1 * r && s.upper() >= leg && s.lower() >= leg)) return 0.0;
        const double p = (s.body_mid() - s.l) / r;
        // The share runs from 0 at the low to 1 at the high: low 10, high 20 and a body centred on
        // 14.5 give 0.45, which passes.
        return p >= 0.4 && p <= 0.6 ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(RickshawMan);
