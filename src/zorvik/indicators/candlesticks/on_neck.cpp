/*
 * Gives -1.0 when a pair passes the neck setup, also used by InNeck, and the second bar closes
 * near the first bar's low.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct OnNeck {
    static constexpr Facts facts{
        .computes = "On-neck line: after a long black bar, a white bar opening below its low and closing near that "
                    "low.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<OnNeck, IndicatorError> create(const Args&) { return OnNeck{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!CandleRules::neck_setup(p, b)) return 0.0;
        // The distance counts on both sides of the low: for a first bar with low 100 and high 120,
        // closes from 99 to 101 match.
        return std::fabs(b.c - p.l) <= 0.05 * p.range() ? -1.0 : 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OnNeck);
