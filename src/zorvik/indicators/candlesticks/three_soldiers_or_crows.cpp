/*
 * Turns the two shared tests for a three-bar run into one signed score, 1.0 for rising, -1.0 for
 * falling and 0.0 for neither.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ThreeSoldiersOrCrows {
    static constexpr Facts facts{
        .computes = "Three white soldiers (+1) and three black crows (-1): three bars of one colour, each closing "
                    "further and opening within the previous body.",
        .reads = Reads::Bar,
        .first = "at the third valid bar",
    };

    static Result<ThreeSoldiersOrCrows, IndicatorError> create(const Args&) { return ThreeSoldiersOrCrows{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 3; }

    static double rule(const CandleBars<3>& w) {
        const CandleShape b1 = w.bar(1), b2 = w.bar(2), b3 = w.bar(3);
        // No limits are set here; ThreeLineStrike applies the same two tests to its first three
        // bars, so an edit to them changes both scores.
        if (CandleRules::three_rising(b1, b2, b3)) return 1.0;
        if (CandleRules::three_falling(b1, b2, b3)) return -1.0;
        return 0.0;
    }

    CandleWindow<3> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ThreeSoldiersOrCrows);
