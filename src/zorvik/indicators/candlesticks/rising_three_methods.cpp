/*
 * Gives 1.0 when a long white bar is followed by three small black bars drifting down and then a
 * long white bar that closes above the first close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct RisingThreeMethods {
    static constexpr Facts facts{
        .computes = "Rising three methods: a long white bar, three small falling black bars within its range, and a "
                    "long white bar closing above the first.",
        .reads = Reads::Bar,
        .first = "at the fifth valid bar",
    };

    static Result<RisingThreeMethods, IndicatorError> create(const Args&) { return RisingThreeMethods{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 5; }

    static double rule(const CandleBars<5>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3), b4 = w.bar(4), b5 = w.bar(5);
        const double r1 = b1.range();
        if (!(r1 > 0.0 && b1.c - b1.o >= 0.5 * r1)) return 0.0;
        const double half = 0.5 * (b1.c - b1.o);
        // Each middle body needs only to overlap the first bar's span from low to high, and may be
        // at most half the first body: 5 for a first body of 10.
        for (const CandleShape& k : {b2, b3, b4})
            if (!(k.body_top() > b1.l && k.body_bottom() < b1.h && k.black() && k.o - k.c <= half)) return 0.0;
        if (!(b3.c < b2.c && b4.c < b3.c)) return 0.0;
        // The last bar is long by its own range, at least half of it being body, and must open
        // above the fourth close.
        return b5.white() && b5.c - b5.o >= 0.5 * b5.range() && b5.c > b1.c && b5.o > b4.c ? 1.0 : 0.0;
    }

    CandleWindow<5> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RisingThreeMethods);
