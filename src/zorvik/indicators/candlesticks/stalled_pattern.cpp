/*
 * Gives -1.0 when a rise of three white bars loses strength: two long bodies and then a small one,
 * with each close still above the last.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct StalledPattern {
    static constexpr Facts facts{
        .computes = "Stalled pattern: two long rising white bars and a small white bar opening near the second "
                    "close.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<StalledPattern, IndicatorError> create(const Args&) { return StalledPattern{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        const double r1 = b1.range();
        const double r2 = b2.range();
        const double r3 = b3.range();
        if (!(r1 > 0.0 && r2 > 0.0 && r3 > 0.0)) return 0.0;
        if (!(b1.white() && b2.white() && b3.white() && b2.c > b1.c && b3.c > b2.c)) return 0.0;
        // Long and small are shares of each bar's own range, so the third body is not compared
        // with the other two.
        if (!(b1.body() >= 0.5 * r1 && b2.body() >= 0.5 * r2 && b3.body() <= 0.3 * r3)) return 0.0;
        // Only a lower bound is set: with a second close of 50 and range of 10, an open of 49 or
        // more passes, even one above the close.
        return b3.o >= b2.c - 0.1 * r2 ? -1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StalledPattern);
