/*
 * Scores a small body held inside the opposite body before it, once a third bar closes beyond the
 * first open: 1.0 upward, -1.0 downward.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ThreeInside {
    static constexpr Facts facts{
        .computes = "Three inside up (+1) and down (-1): a harami confirmed by a third bar closing beyond the first "
                    "bar's open.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<ThreeInside, IndicatorError> create(const Args&) { return ThreeInside{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // The containment tests below let the ends touch, so this strict comparison is what
        // refuses a second body that covers the first exactly.
        if (b1.body() == 0.0 || b2.body() == 0.0 || !(b2.body_len() < b1.body_len())) return 0.0;
        // First 110 to 100, second 102 to 107, then a white bar closing above 110 gives 1.0.
        if (b1.c < b1.o && b2.c > b2.o && b2.o >= b1.c && b2.c <= b1.o && b3.c > b3.o && b3.c > b1.o) return 1.0;
        if (b1.c > b1.o && b2.c < b2.o && b2.o <= b1.c && b2.c >= b1.o && b3.c < b3.o && b3.c < b1.o) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeInside);
