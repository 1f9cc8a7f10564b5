/*
 * Tests three consecutive bars in order and returns 1.0 only when all of them fit, with step
 * passing rule to the three-bar window.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct UniqueThreeRiver {
    static constexpr Facts facts{
        .computes = "Unique three river: a long black bar, a black harami-like bar with a lower low, and a small "
                    "white bar below the second close.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<UniqueThreeRiver, IndicatorError> create(const Args&) { return UniqueThreeRiver{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        if (!(b1.c < b1.o && b1.o - b1.c >= 0.5 * b1.range())) return 0.0;
        // The second body may share either end of the first, but its low must be strictly lower.
        if (!(b2.c < b2.o && b2.o <= b1.o && b2.c >= b1.c && b2.l < b1.l)) return 0.0;
        // The strict white test also rejects a bar without range, whose body would pass as 0 <= 0.
        return b3.c > b3.o && b3.body() <= 0.3 * b3.range() && b3.h <= b2.c ? 1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(UniqueThreeRiver);
