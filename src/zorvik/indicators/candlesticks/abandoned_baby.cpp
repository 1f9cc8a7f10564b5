/*
 * Judges the last three bars as a reversal around an isolated doji: 1 after a black bar, -1 after
 * a white one, otherwise 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct AbandonedBaby {
    static constexpr Facts facts{
        .computes = "Abandoned baby: a doji (open and close equal within a relative 0.001) whose whole range gaps "
                    "away from both neighbours.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };
    static constexpr double tolerance = 0.001;

    static Result<AbandonedBaby, IndicatorError> create(const Args&) { return AbandonedBaby{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        if (!relative_match(b2.o, b2.c, tolerance)) return 0.0;
        // Gaps are measured between highs and lows, not bodies, and touching prices do not count.
        // A black bar with low 95, a doji with high 93 and a white bar with low 94 give 1.
        if (b1.c < b1.o && b2.h < b1.l && b3.c > b3.o && b3.l > b2.h) return 1.0;
        if (b1.c > b1.o && b2.l > b1.h && b3.c < b3.o && b3.h < b2.l) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AbandonedBaby);
