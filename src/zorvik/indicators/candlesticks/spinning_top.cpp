/*
 * Picks out single bars with a small body between two longer shadows and signs them by colour.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct SpinningTop {
    static constexpr Facts facts{
        .computes = "Spinning top: a small body with shadows of at least twice its length on both sides; signed by "
                    "the body's colour.",
        .reads = Reads::Bar,
        .first = "at every valid bar",
    };
    static constexpr double body_fraction = 0.3;

    static Result<SpinningTop, IndicatorError> create(const Args&) { return SpinningTop{}; }
    std::optional<double> step(const CheckedCandle& bar) const {
        const CandleShape s = CandleShape::of(bar);
        const double r = s.range();
        if (!(r > 0.0)) return 0.0;
        // A zero body would pass the test below whatever its shadows were, since twice zero is
        // zero, and it has no colour to sign by.
        if (s.body() == 0.0) return 0.0;
        const double bl = s.body_len();
        // On a range of 10, a body of 2 needs a shadow of 4 on each side, which just fits.
        if (!(bl <= body_fraction * r && s.upper() >= twice(bl) && s.lower() >= twice(bl))) return 0.0;
        return s.white() ? 1.0 : -1.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(SpinningTop);
