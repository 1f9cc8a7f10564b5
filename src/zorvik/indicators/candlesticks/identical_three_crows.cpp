/*
 * Gives -1.0 when three black bars close lower each time and each of the last two opens at about
 * the close before it; the window member carries the bars from step to step.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct IdenticalThreeCrows {
    static constexpr Facts facts{
        .computes = "Identical three crows: three falling black bars, each opening at the previous close (within a "
                    "relative 0.001).",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };
    static constexpr double tolerance = 0.001;

    static Result<IdenticalThreeCrows, IndicatorError> create(const Args&) { return IdenticalThreeCrows{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // Closes are compared strictly, so two equal closes end the match here, before the looser
        // comparison of opens with earlier closes is tried.
        if (!(b1.black() && b2.black() && b3.black() && b2.c < b1.c && b3.c < b2.c)) return 0.0;
        return relative_match(b2.o, b1.c, tolerance) && relative_match(b3.o, b2.c, tolerance) ? -1.0 : 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(IdenticalThreeCrows);
