/*
 * Gives -1.0 when a pair passes the shared neck setup and the second bar closes no lower than the
 * first close and at most a tenth of the way into the first body.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct InNeck {
    static constexpr Facts facts{
        .computes = "In-neck line: after a long black bar, a white bar opening below its low and closing just into "
                    "its body.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<InNeck, IndicatorError> create(const Args&) { return InNeck{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!CandleRules::neck_setup(p, b)) return 0.0;
        // For a first bar falling from 110 to 100, the accepted closes run from 100 to 101, both
        // ends included.
        return b.c >= p.c && b.c <= p.c + 0.1 * (p.o - p.c) ? -1.0 : 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(InNeck);
