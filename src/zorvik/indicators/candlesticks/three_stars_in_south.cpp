/*
 * Gives 1.0 when a fall in three black bars loses force: each low is higher than the last and the
 * final bar is almost all body.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ThreeStarsInSouth {
    static constexpr Facts facts{
        .computes = "Three stars in the south: three shrinking black bars with rising lows, the last one without "
                    "shadows (within a relative 0.001 of its price).",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };
    static constexpr double tolerance = 0.001;

    static Result<ThreeStarsInSouth, IndicatorError> create(const Args&) { return ThreeStarsInSouth{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // The first lower shadow must be at least as long as the body: a fall from 110 to 100
        // needs a low of 90 or less.
        if (!(b1.black() && b1.c - b1.l >= b1.o - b1.c)) return 0.0;
        if (!(b2.black() && b1.o - b1.c > b2.o - b2.c && b2.o >= b1.c && b2.o <= b1.o && b2.c > b1.c &&
              b2.l > b1.l && b2.h > b3.h))
            return 0.0;
        // The limit grows with price, 0.05 for a high of 50, and the absolute values keep it from
        // turning negative when prices are below zero.
        const double t = tolerance * std::max(std::fabs(b3.h), std::fabs(b3.l));
        return b3.black() && b3.l > b2.l && b3.h - b3.o <= t && b3.c - b3.l <= t ? 1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeStarsInSouth);
