/*
 * Flags a single bar with long shadows on both sides, returning 1 or 0 without a direction.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct HighWave {
    static constexpr Facts facts{
        .computes = "High wave: both shadows at least 0.4 of the range; the body is not tested.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };

    static Result<HighWave, IndicatorError> create(const Args&) { return HighWave{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        const double wave = 0.4 * r;
        // Two shadows of at least 0.4 leave the body at most about a fifth: with a range of 10,
        // each shadow needs 4.
        return s.lower() >= wave && s.upper() >= wave ? 1.0 : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(HighWave);
