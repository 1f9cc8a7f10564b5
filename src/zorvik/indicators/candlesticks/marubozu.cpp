/*
 * Signs a single bar by its colour when both of its shadows are almost absent.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Marubozu {
    static constexpr Facts facts{
        .computes = "Marubozu: both shadows at most 0.05 of the range; signed by the body's colour.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };
    static constexpr double shadow_fraction = 0.05;

    static Result<Marubozu, IndicatorError> create(const Args&) { return Marubozu{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        // Without a body there is no colour to sign by, and the final choice would report such a
        // bar as one or the other.
        if (s.body() == 0.0) return 0.0;
        const double t = shadow_fraction * r;
        // The limit holds for each end separately: a range of 20 allows a shadow of 1 above and 1
        // below.
        if (!(s.upper() <= t && s.lower() <= t)) return 0.0;
        return s.white() ? 1.0 : -1.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Marubozu);
