/*
 * Compares the price change of the highs with that of the lows over four swing pivots and reports
 * when the two lines converge.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_patterns.h"

namespace zorvik::types {

struct Wedge {
    static constexpr Facts facts{
        .computes = "Rising wedge (-1) and falling wedge (+1): highs and lows moving the same way, the lows faster.",
        .reads = Reads::Bar,
        .first = "at the bar that confirms the fourth swing pivot (5 percent reversals)",
    };

    static Result<Wedge, IndicatorError> create(const Args&) { return Wedge{}; }
    std::optional<double> step(const CheckedCandle& bar) { return swings.step(bar, rule); }
    uint64_t warmup() const { return swings.warmup(); }

    static double rule(const SwingPoints<4>& p) {
        const SwingSides s = SwingSides::of(p);
        const double hs = s.high - s.older_high;
        const double ls = s.low - s.older_low;
        // Highs 110 to 114 and lows 100 to 107 give hs 4 and ls 7: both rise and the gap narrows
        // from 10 to 7.
        if (ls > hs && ls > 0.0 && hs > 0.0) return -1.0;
        // Here ls > hs means that the highs fall further, as with hs -7 and ls -4.
        if (hs < 0.0 && ls < 0.0 && ls > hs) return 1.0;
        return 0.0;
    }

    SwingPattern<4> swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Wedge);
