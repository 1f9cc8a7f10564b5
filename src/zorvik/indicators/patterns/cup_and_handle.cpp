/*
 * Reads four swing pivots as rim, bottom, rim and handle, or as the same shape upside down. The
 * bars go through swings, and rule decides from the pivots it receives.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct CupAndHandle {
    static constexpr Facts facts{
        .computes = "Cup and handle: matching rims around the cup, then a handle that holds inside the "
                    "rim-to-bottom range.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fourth swing pivot (5 percent reversals)",
    };

    static Result<CupAndHandle, IndicatorError> create(const Args&) { return CupAndHandle{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<4>& p) {
        const double p2 = p.price(2), p3 = p.price(3), p4 = p.price(4);
        if (!swings_match(p.price(1), p3)) return 0.0;
        // Pivots 100, 70, 99, 90 give 1, as the handle lies strictly between bottom and rim;
        // touching either gives 0.
        if (p.last_direction() == -1.0) return p2 < p4 && p4 < p3 ? 1.0 : 0.0;
        // The inverted shape: 70, 100, 71, 80 gives -1.
        if (p.last_direction() == 1.0) return p3 < p4 && p4 < p2 ? -1.0 : 0.0;
        return 0.0;
    }

    SwingPattern<4> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CupAndHandle);
