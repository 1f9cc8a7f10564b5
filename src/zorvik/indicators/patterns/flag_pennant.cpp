/*
 * Feeds bars to a three-pivot SwingPattern, which is given rule to judge the pivots by.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct FlagPennant {
    static constexpr Facts facts{
        .computes = "Flag or pennant: a pole between the two older swings and a retracement of less than half of "
                    "it; signed by the pole's top.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the third swing pivot (5 percent reversals)",
    };

    static Result<FlagPennant, IndicatorError> create(const Args&) { return FlagPennant{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<3>& p) {
        const double pole = p.price(2) - p.price(1);
        if (pole == 0.0) return 0.0;
        // Pivots 100, 120, 112 give a pole of 20 and a retracement of 8, which is under 10 and
        // passes; a third pivot at 110 retraces exactly half and gives 0. The negated test also
        // sends NaN to 0.
        if (!(std::fabs(p.price(3) - p.price(2)) < 0.5 * std::fabs(p.price(2) - p.price(1)))) return 0.0;
        return p.direction(2) == 1.0 ? 1.0 : -1.0;
    }

    SwingPattern<3> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FlagPennant);
