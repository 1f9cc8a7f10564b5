/*
 * Scores each pair of neighbouring bars: step hands the bar and rule to the two-bar window, and
 * rule returns -1.0 on a match and 0.0 otherwise.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Thrusting {
    static constexpr Facts facts{
        .computes = "Thrusting line: after a long black bar, a white bar opening below its low and closing inside "
                    "its body but below the body's midpoint.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<Thrusting, IndicatorError> create(const Args&) { return Thrusting{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!CandleRules::neck_setup(p, b)) return 0.0;
        // The close must regain more than a tenth of the first body: after open 110 and close 100
        // it has to lie above 101 and below 105.
        return b.c < overflow_safe_midpoint(p.o, p.c) && b.c > p.c + 0.1 * (p.o - p.c) ? -1.0 : 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Thrusting);
