/*
 * Extends the Hikkake test to four bars, again signing the result against the last bar's move, and
 * adds a condition on the second bar's close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct HikkakeModified {
    static constexpr Facts facts{
        .computes = "Modified hikkake: two nested inside bars, the second closing near its extreme, then a false "
                    "breakout of the third bar's range.",
        .reads = Reads::Bar,
        .first = "at the fourth valid bar",
    };

    static Result<HikkakeModified, IndicatorError> create(const Args&) { return HikkakeModified{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 4; }

    static double rule(const CandleBars<4>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4);
        if (!(b2.h < b1.h && b2.l > b1.l && b3.h < b2.h && b3.l > b2.l)) return 0.0;
        const double r2 = b2.range();
        // The close must lie in the lowest fifth of the second bar for 1, or the highest fifth for
        // -1: with a range of 90 to 100, at most 92 or at least 98. The strict nesting above
        // already ensures this range is above zero.
        if (b2.c <= b2.l + 0.2 * r2 && b4.h < b3.h && b4.l < b3.l) return 1.0;
        if (b2.c >= b2.h - 0.2 * r2 && b4.h > b3.h && b4.l > b3.l) return -1.0;
        return 0.0;
    }

    CandleWindow<4> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HikkakeModified);
