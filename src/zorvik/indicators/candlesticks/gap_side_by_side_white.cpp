/*
 * Finds a pair of matching white bars set apart from the bar before them: 1 when they sit above
 * its body, -1 below, otherwise 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct GapSideBySideWhite {
    static constexpr Facts facts{
        .computes = "Side-by-side white lines: two similar white bars opening at about the same level, both gapping "
                    "away from the first bar's body.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<GapSideBySideWhite, IndicatorError> create(const Args&) { return GapSideBySideWhite{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        const double r2 = b2.range();
        if (!(r2 > 0.0 && b2.c > b2.o && b3.c > b3.o && std::fabs(b3.o - b2.o) <= 0.1 * r2)) return 0.0;
        // Neither body may exceed twice the other, so 4 and 7 match but 4 and 9 do not.
        if (!(b2.body() <= twice(b3.body()) && b3.body() <= twice(b2.body()))) return 0.0;
        // The gap is measured on the second bar; the third is tied to it by opening within a tenth
        // of that bar's range. The first bar's colour plays no part.
        if (b2.body_bottom() > b1.body_top()) return 1.0;
        if (b2.body_top() < b1.body_bottom()) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GapSideBySideWhite);
