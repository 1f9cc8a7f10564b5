/*
 * Scores a two-bar reversal in which the second bar opens past the far extreme of the first and
 * closes deep inside its body.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct PiercingDarkCloud {
    static constexpr Facts facts{
        .computes = "Piercing line (+1) and dark cloud cover (-1): a bar opening beyond the previous extreme and "
                    "closing past the midpoint of the previous body.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<PiercingDarkCloud, IndicatorError> create(const Args&) { return PiercingDarkCloud{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        const double m = overflow_safe_midpoint(p.o, p.c);
        // After a black body from 110 to 100 with low 98, the white bar must open below 98 and
        // close above 105 but below 110. A close that covers the whole body gives 0.0.
        if (p.c < p.o && b.c > b.o && b.o < p.l && b.c < p.o && b.c > m) return 1.0;
        if (p.c > p.o && b.c < b.o && b.o > p.h && b.c < m && b.c > p.o) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PiercingDarkCloud);
