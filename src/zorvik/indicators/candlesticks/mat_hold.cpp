/*
 * Gives 1.0 for a long white bar, a pause of three small bars that keeps more than half of its
 * gain, and a white breakout; the checks go from the oldest bar to the newest, and the first
 * failure returns 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct MatHold {
    static constexpr Facts facts{
        .computes = "Mat hold: a long white bar, three small bars holding above a set fraction of its body, and a "
                    "white bar closing above all four highs.",
        .reads = Reads::Bar,
        .first = "at the fifth valid bar",
    };
    static constexpr double penetration = 0.5;

    static Result<MatHold, IndicatorError> create(const Args&) { return MatHold{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 5; }

    static double rule(const CandleBars<5>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4), b5 = w.bar(5);
        const double r1 = b1.range();
        if (!(r1 > 0.0 && b1.c - b1.o >= 0.5 * r1)) return 0.0;
        const double half = 0.5 * (b1.c - b1.o);
        if (!(b2.body_len() <= half && b3.body_len() <= half && b4.body_len() <= half)) return 0.0;
        // Only the second bar's body has to sit wholly above the first close; the third and fourth
        // may fall back into the first body.
        if (!(b2.body_bottom() > b1.c)) return 0.0;
        // Shadows count here: with a first body from 100 to 110, all three lows must stay above
        // 105.
        if (!(std::min({b2.l, b3.l, b4.l}) > b1.c - penetration * (b1.c - b1.o))) return 0.0;
        return b5.white() && b5.c > std::max({b1.h, b2.h, b3.h, b4.h}) ? 1.0 : 0.0;
    }

    CandleWindow<5> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MatHold);
