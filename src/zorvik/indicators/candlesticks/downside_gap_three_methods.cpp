/*
 * Matches one bearish three-bar shape in a single condition, so the result is -1 or 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct DownsideGapThreeMethods {
    static constexpr Facts facts{
        .computes = "Downside gap three methods: two black bars gapping downwards and a white bar closing the gap "
                    "inside the first body.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<DownsideGapThreeMethods, IndicatorError> create(const Args&) { return DownsideGapThreeMethods{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // The third bar must open inside the second body and close inside the first, with touching
        // edges excluded. Bodies of 110 to 100, 95 to 90 and 92 to 105 give -1; a third close of
        // 110 gives 0.
        return b1.c < b1.o && b2.c < b2.o && b2.o < b1.c && b3.c > b3.o && b3.o < b2.o && b3.o > b2.c &&
                       b3.c > b1.c && b3.c < b1.o
                   ? -1.0
                   : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DownsideGapThreeMethods);
