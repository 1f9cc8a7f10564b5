/*
 * Gives 1.0 for a long black bar, a nearly bodiless bar below it and a white recovery bar, read
 * from a window of three.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct MorningDojiStar {
    static constexpr Facts facts{
        .computes = "Morning doji star: a long black bar, a doji gapping below its close, and a white bar gapping "
                    "above the doji and closing well into the first body.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };
    static constexpr double penetration = 0.3;

    static Result<MorningDojiStar, IndicatorError> create(const Args&) { return MorningDojiStar{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        const double r1 = b1.range();
        const double r2 = b2.range();
        // Asking for a positive second range turns away a completely flat doji, although its zero
        // body would meet the body limit.
        if (!(r1 > 0.0 && r2 > 0.0 && b1.o - b1.c >= 0.5 * r1 && b2.body_len() <= 0.1 * r2)) return 0.0;
        // The gaps are taken between bodies, so the shadows of neighbouring bars may overlap.
        const bool star = b2.body_top() < b1.c && b3.c > b3.o && b3.body_bottom() > b2.body_top();
        // The recovery is measured up from the first close: a fall from 110 to 100 needs a third
        // close above 103.
        return star && b3.c > b1.c + penetration * (b1.o - b1.c) ? 1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MorningDojiStar);
