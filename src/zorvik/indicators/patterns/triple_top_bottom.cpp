/*
 * Compares the first, third and fifth of five swing pivots, and takes the sign from the kind of
 * the newest.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct TripleTopBottom {
    static constexpr Facts facts{
        .computes = "Triple top (-1) and bottom (+1): three alternate swings matching within 3 percent.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fifth swing pivot (5 percent reversals)",
    };

    static Result<TripleTopBottom, IndicatorError> create(const Args&) { return TripleTopBottom{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<5>& p) {
        // The first and fifth are never compared directly, so 100, 102, 104 can pass with ends 4
        // apart. Pivots 2 and 4 are not looked at.
        if (!(swings_match(p.price(1), p.price(3)) && swings_match(p.price(3), p.price(5)))) return 0.0;
        return p.last_is_high() ? -1.0 : 1.0;
    }

    SwingPattern<5> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TripleTopBottom);
