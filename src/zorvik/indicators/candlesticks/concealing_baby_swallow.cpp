/*
 * Tests four successive black bars stage by stage and returns 1 for a full match, otherwise 0;
 * there is no negative result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ConcealingBabySwallow {
    static constexpr Facts facts{
        .computes = "Concealing baby swallow: two black marubozu, a black bar probing up into the second body, and "
                    "a black bar engulfing the third.",
        .reads = Reads::Bar,
        .first = "at the fourth valid bar",
    };

    static Result<ConcealingBabySwallow, IndicatorError> create(const Args&) { return ConcealingBabySwallow{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 4; }

    static double rule(const CandleBars<4>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4);
        const double r1 = b1.range();
        // Each shadow may take up to 5 percent of the bar's own range, so 0.5 of a range of 10.
        if (!(r1 > 0.0 && b1.black() && b1.h - b1.o <= 0.05 * r1 && b1.c - b1.l <= 0.05 * r1)) return 0.0;
        const double r2 = b2.range();
        if (!(r2 > 0.0 && b2.black() && b2.h - b2.o <= 0.05 * r2 && b2.c - b2.l <= 0.05 * r2)) return 0.0;
        if (!(b3.black() && b3.o < b2.c && b3.h > b2.c)) return 0.0;
        // The fourth body must span the third bar including its shadows. After a second close of
        // 90, a third bar opening at 88 with high 91 and low 86 fits a fourth going from 92 to 85.
        return b4.black() && b4.o > b3.h && b4.c < b3.l ? 1.0 : 0.0;
    }

    CandleWindow<4> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ConcealingBabySwallow);
