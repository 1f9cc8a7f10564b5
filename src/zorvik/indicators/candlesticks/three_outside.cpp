/*
 * Scores a body that engulfs the opposite one before it, once a third bar of the second's colour
 * closes further on.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ThreeOutside {
    static constexpr Facts facts{
        .computes = "Three outside up (+1) and down (-1): an engulfing pair confirmed by a third bar closing beyond "
                    "the second.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<ThreeOutside, IndicatorError> create(const Args&) { return ThreeOutside{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // The engulfing tests below let the ends meet, so this strict comparison makes the second
        // body reach past the first on at least one side.
        if (b1.body() == 0.0 || !(b2.body_len() > b1.body_len())) return 0.0;
        // First 105 to 100, second 99 to 107, then a white bar closing above 107 gives 1.0.
        if (b1.c < b1.o && b2.c > b2.o && b2.o <= b1.c && b2.c >= b1.o && b3.c > b3.o && b3.c > b2.c) return 1.0;
        if (b1.c > b1.o && b2.c < b2.o && b2.o >= b1.c && b2.c <= b1.o && b3.c < b3.o && b3.c < b2.c) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeOutside);
