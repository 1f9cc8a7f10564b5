/*
 * Gives 1.0 for two black bars in a row whose closes lie within a small share of their average
 * range.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct MatchingLow {
    static constexpr Facts facts{
        .computes = "Matching low: two black bars closing at nearly the same price.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<MatchingLow, IndicatorError> create(const Args&) { return MatchingLow{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!(p.c < p.o && b.c < b.o)) return 0.0;
        // The second close may be higher or lower than the first: ranges of 4 and 6 average 5,
        // which allows a difference of 0.25. Averaging lets one wide bar loosen the limit.
        return std::fabs(b.c - p.c) <= 0.05 * overflow_safe_midpoint(b.range(), p.range()) ? 1.0 : 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MatchingLow);
