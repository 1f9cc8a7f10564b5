/*
 * Hands each bar to a five-pivot SwingPattern together with a rule that holds nothing but four
 * ratio windows.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Gartley {
    static constexpr Facts facts{
        .computes = "Gartley harmonic pattern over X, A, B, C, D: AB/XA, BC/AB, CD/BC and AD/XA in their windows; "
                    "+1 when D is a swing low, -1 when a swing high.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<Gartley, IndicatorError> create(const Args&) { return Gartley{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        // Pivots 100, 200, 140, 170, 125 fit: AB/XA is 0.6, BC/AB 0.5, CD/BC 1.5 and AD/XA 0.75.
        return five_point_harmonic(p, {0.55, 0.7}, {0.382, 0.886}, {1.13, 1.618}, {0.74, 0.84});
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Gartley);
