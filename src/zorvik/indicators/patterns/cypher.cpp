/*
 * Checks five swing pivots with its own three ratios instead of the shared five-point test,
 * because two of them are measured on the leg from X to C. The first ratio out of its window ends
 * the check with 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Cypher {
    static constexpr Facts facts{
        .computes = "Cypher harmonic pattern over X, A, B, C, D: AB/XA, XC/XA and CD/XC in their windows; +1 when D "
                    "is a swing low, -1 when a swing high.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<Cypher, IndicatorError> create(const Args&) { return Cypher{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        const double x = p.price(1), a = p.price(2), b = p.price(3), c = p.price(4), d = p.price(5);
        if (!ratio_within(b - a, a - x, 0.382, 0.618)) return 0.0;
        // C must lie beyond A: with X at 0 and A at 100, between 127.2 and 141.4.
        if (!ratio_within(c - x, a - x, 1.272, 1.414)) return 0.0;
        // With C at 130, the CD leg must be 96.2 to 107.9 long.
        if (!ratio_within(d - c, c - x, 0.74, 0.83)) return 0.0;
        return harmonic_sign(p.last_direction());
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Cypher);
