/*
 * Pairs a long bar with a following doji beyond its close: 1 after a black bar, -1 after a white
 * one, otherwise 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct DojiStar {
    static constexpr Facts facts{
        .computes = "Doji star: a doji whose body gaps beyond the close of a long previous body.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<DojiStar, IndicatorError> create(const Args&) { return DojiStar{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        const double r = b.range();
        const double pr = p.range();
        if (!(r > 0.0 && pr > 0.0 && p.body_len() >= 0.5 * pr && b.body_len() <= 0.1 * r)) return 0.0;
        // The gap runs from the previous close to the doji's body, so shadows may overlap. After a
        // black close at 100, a doji body topping out at 99 gives 1, while one reaching 100 gives
        // 0.
        if (p.c < p.o && b.body_top() < p.c) return 1.0;
        if (p.c > p.o && b.body_bottom() > p.c) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DojiStar);
