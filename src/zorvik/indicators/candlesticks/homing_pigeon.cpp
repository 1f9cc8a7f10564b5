/*
 * Scores 1.0 when a black body lies inside the black body of the bar before it and 0.0 otherwise,
 * with a two-bar window feeding the rule.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct HomingPigeon {
    static constexpr Facts facts{
        .computes = "Homing pigeon: a shorter black body inside the previous black body.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<HomingPigeon, IndicatorError> create(const Args&) { return HomingPigeon{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    // Either end may touch the earlier body, but the strict length test rejects equal ones: 10 to
    // 6 then 9 to 7 gives 1.0, 10 to 6 twice gives 0.0.
    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        return p.c < p.o && b.c < b.o && b.c >= p.c && b.o <= p.o && b.o - b.c < p.o - p.c ? 1.0 : 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HomingPigeon);
