/*
 * Reads three rising white bars as a weakening advance, so the result is -1 or 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct AdvanceBlock {
    static constexpr Facts facts{
        .computes = "Advance block: three rising white bars with shrinking bodies and a growing upper shadow on the "
                    "last.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<AdvanceBlock, IndicatorError> create(const Args&) { return AdvanceBlock{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        if (!CandleRules::three_rising(b1, b2, b3)) return 0.0;
        if (!(b2.body() < b1.body() && b3.body() < b2.body())) return 0.0;
        const double shadow3 = b3.h - b3.c;
        // A shadow equal to the second bar's is enough, but it must be above zero; otherwise two
        // bars without upper shadows would pass as 0 >= 0. Bodies of 5, 3 and 2 with last shadows
        // of 1 and 1.5 give -1.
        return shadow3 >= b2.h - b2.c && shadow3 > 0.0 ? -1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdvanceBlock);
