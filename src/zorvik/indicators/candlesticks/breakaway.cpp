/*
 * Looks for a five-bar reversal: 1 when a falling run is broken by a white bar, -1 for the
 * mirrored rise, otherwise 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Breakaway {
    static constexpr Facts facts{
        .computes = "Breakaway: a gap away from a first bar, a run of three bars in its direction, and a fifth bar "
                    "of the other colour closing inside the gap.",
        .reads = Reads::Bar,
        .first = "at the fifth valid bar",
    };

    static Result<Breakaway, IndicatorError> create(const Args&) { return Breakaway{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 5; }

    static double rule(const CandleBars<5>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4), b5 = w.bar(5);
        // The gap lies between the first close and the second open, so shadows may overlap it.
        // With those at 100 and 98, a fifth close of 99 fits, while 98 or 100 does not. The third
        // bar needs a lower high and low but may have either colour.
        if (b1.black() && b2.black() && b2.o < b1.c && b3.h < b2.h && b3.l < b2.l && b4.black() && b4.h < b3.h &&
            b4.l < b3.l && b5.white() && b2.o < b5.c && b5.c < b1.c)
            return 1.0;
        if (b1.white() && b2.white() && b2.o > b1.c && b3.h > b2.h && b3.l > b2.l && b4.white() && b4.h > b3.h &&
            b4.l > b3.l && b5.black() && b1.c < b5.c && b5.c < b2.o)
            return -1.0;
        return 0.0;
    }

    CandleWindow<5> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Breakaway);
