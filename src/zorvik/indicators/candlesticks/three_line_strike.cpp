/*
 * Finds one bar that undoes a run of three; the sign follows the run, so a black bar wiping out
 * three rising ones scores 1.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ThreeLineStrike {
    static constexpr Facts facts{
        .computes = "Three-line strike: three bars of one colour stepping in one direction, then a bar of the other "
                    "colour wiping them out; signed by the first three bars.",
        .reads = Reads::Bar,
        .first = "at the fourth valid bar",
    };

    static Result<ThreeLineStrike, IndicatorError> create(const Args&) { return ThreeLineStrike{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 4; }

    static double rule(const CandleBars<4>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4);
        // The fourth bar must cover the whole run and pass it at both ends: if the first bar
        // opened at 10 and the third closed at 16, it has to open above 16 and close below 10.
        if (CandleRules::three_rising(b1, b2, b3) && b4.black() && b4.o > b3.c && b4.c < b1.o) return 1.0;
        if (CandleRules::three_falling(b1, b2, b3) && b4.white() && b4.o < b3.c && b4.c > b1.o) return -1.0;
        return 0.0;
    }

    CandleWindow<4> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeLineStrike);
