/*
 * Looks for a gap between two bars of one colour that a third, opposite bar enters but does not
 * fill, and signs it by the first bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct TasukiGap {
    static constexpr Facts facts{
        .computes = "Tasuki gap: two bars gapping in one direction and a third of the other colour closing inside "
                    "the gap; the first bar's colour chooses the reading.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<TasukiGap, IndicatorError> create(const Args&) { return TasukiGap{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // After white bars from 10 to 12 and from 14 to 16, the third must open between 14 and 16
        // and close between 12 and 14, bounds excluded.
        if (b1.c > b1.o)
            return b2.c > b2.o && b2.o > b1.c && b3.c < b3.o && b3.o > b2.o && b3.o < b2.c && b3.c < b2.o &&
                           b3.c > b1.c
                       ? 1.0
                       : 0.0;
        // A first bar without a body also comes here and is turned down by the first comparison.
        return b1.c < b1.o && b2.c < b2.o && b2.o < b1.c && b3.c > b3.o && b3.o < b2.o && b3.o > b2.c &&
                       b3.c > b2.o && b3.c < b1.c
                   ? -1.0
                   : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TasukiGap);
