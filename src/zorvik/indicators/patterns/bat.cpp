/*
 * Matches five swing pivots against fixed ratio windows. Bars pass through swings, which holds the
 * state, while rule only supplies the windows to the shared five-point test.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Bat {
    static constexpr Facts facts{
        .computes = "Bat harmonic pattern over X, A, B, C, D: AB/XA, BC/AB, CD/BC and AD/XA in their windows; +1 "
                    "when D is a swing low, -1 when a swing high.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<Bat, IndicatorError> create(const Args&) { return Bat{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        // The last window lies below 1, so D stops short of X: with X at 0 and A at 100, AD is 84
        // to 93 long.
        return five_point_harmonic(p, {0.382, 0.5}, {0.382, 0.886}, {1.618, 2.618}, {0.84, 0.93});
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Bat);
