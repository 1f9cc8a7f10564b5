/*
 * Classifies four swing pivots by how the newer high and low moved against the older ones, testing
 * the shapes in a fixed order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Triangle {
    static constexpr Facts facts{
        .computes = "Triangles: ascending (+1; flat highs, rising lows), descending (-1; falling highs, flat lows), "
                    "symmetrical (falling highs, rising lows; against the last swing).",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fourth swing pivot (5 percent reversals)",
    };

    static Result<Triangle, IndicatorError> create(const Args&) { return Triangle{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<4>& p) {
        const SwingSides s = SwingSides::of(p);
        const bool highs_flat = swings_match(s.older_high, s.high);
        const bool lows_flat = swings_match(s.older_low, s.low);
        // The thresholds differ by side: from 100, a low must rise above 100.5 to count as rising,
        // and a high must drop below 97 to count as falling.
        const bool lows_rising = s.low > 1.005 * s.older_low;
        const bool highs_falling = s.high < 0.97 * s.older_high;
        if (highs_flat && lows_rising) return 1.0;
        // Lows can be flat and rising at once if swings_match accepts a rise above half a percent.
        // With falling highs this test then wins over the symmetrical one below, so the order
        // matters.
        if (highs_falling && lows_flat) return -1.0;
        if (!highs_flat && highs_falling && lows_rising) return p.last_is_high() ? -1.0 : 1.0;
        return 0.0;
    }

    SwingPattern<4> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Triangle);
