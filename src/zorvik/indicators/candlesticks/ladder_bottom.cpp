/*
 * Gives 1.0 when four black bars, the first three with falling opens and closes, are followed by a
 * white bar that breaks upward.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct LadderBottom {
    static constexpr Facts facts{
        .computes = "Ladder bottom: three falling black bars, a black bar with an upper shadow, and a white bar "
                    "opening above it and closing above its high.",
        .reads = Reads::Bar,
        .first = "at the fifth valid bar",
    };

    static Result<LadderBottom, IndicatorError> create(const Args&) { return LadderBottom{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 5; }

    static double rule(const CandleBars<5>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4), b5 = w.bar(5);
        if (!(b1.black() && b2.black() && b3.black() && b2.o < b1.o && b3.o < b2.o && b2.c < b1.c && b3.c < b2.c))
            return 0.0;
        // The fourth bar is not compared with the third; it needs only a black body and some upper
        // shadow. If it opens at 50 with high 52, the fifth must open above 50 and close above 52.
        return b4.black() && b4.h > b4.o && b5.white() && b5.o > b4.o && b5.c > b4.h ? 1.0 : 0.0;
    }

    CandleWindow<5> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LadderBottom);
