/*
 * Compares two swings of the same kind that have one opposite swing between them. The bars go
 * through swings, and rule answers from three pivots without state of its own.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct DoubleTopBottom {
    static constexpr Facts facts{
        .computes = "Double top (-1) and bottom (+1): the swing just confirmed matches the swing two back within 3 "
                    "percent.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the third swing pivot (5 percent reversals)",
    };

    static Result<DoubleTopBottom, IndicatorError> create(const Args&) { return DoubleTopBottom{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<3>& p) {
        // The middle pivot's price is not examined.
        if (!swings_match(p.price(1), p.price(3))) return 0.0;
        // Highs of 100 and 102 give -1, lows of 50 and 51 give +1.
        return p.last_is_high() ? -1.0 : 1.0;
    }

    SwingPattern<3> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DoubleTopBottom);
