/*
 * Compares the newer swing high and low with the older ones over four pivots, and signs a match by
 * the side reached last.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct RectangleRange {
    static constexpr Facts facts{
        .computes = "Rectangle: the two recent swing highs match and the two recent swing lows match.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fourth swing pivot (5 percent reversals)",
    };

    static Result<RectangleRange, IndicatorError> create(const Args&) { return RectangleRange{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<4>& p) {
        const SwingSides s = SwingSides::of(p);
        if (!(swings_match(s.older_high, s.high) && swings_match(s.older_low, s.low))) return 0.0;
        // The sign does not tell two kinds of rectangle apart: a newest pivot at the top gives -1,
        // one at the bottom +1, and 0 means no rectangle.
        return p.last_is_high() ? -1.0 : 1.0;
    }

    SwingPattern<4> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RectangleRange);
