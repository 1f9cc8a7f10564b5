/*
 * Applies the shared five-point test with windows for a far-reaching last leg. The pivot state
 * lives in swings, and rule depends on nothing but the points it is given.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Crab {
    static constexpr Facts facts{
        .computes = "Crab harmonic pattern over X, A, B, C, D: AB/XA, BC/AB, CD/BC and AD/XA in their windows; +1 "
                    "when D is a swing low, -1 when a swing high.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<Crab, IndicatorError> create(const Args&) { return Crab{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        // The last window lies above 1, so D runs past X: with an XA leg of 100, AD must be 155 to
        // 165 long.
        return five_point_harmonic(p, {0.382, 0.618}, {0.382, 0.886}, {2.24, 3.618}, {1.55, 1.65});
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Crab);
