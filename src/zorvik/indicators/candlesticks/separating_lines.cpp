/*
 * Scores two bars of opposite colour that start from about the same open and run apart, with the
 * sign of the second: 1.0 for white, -1.0 for black.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct SeparatingLines {
    static constexpr Facts facts{
        .computes = "Separating lines: a long bar of the opposite colour opening at the previous open, with no "
                    "shadow at its opening end.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<SeparatingLines, IndicatorError> create(const Args&) { return SeparatingLines{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        const double r = b.range();
        const double pr = p.range();
        // The two limits use different bars: the distance between opens is held against the first
        // range, the body against the second.
        if (!(r > 0.0 && pr > 0.0 && std::fabs(b.o - p.o) <= 0.05 * pr && b.body_len() >= 0.5 * r)) return 0.0;
        const double t = 0.05 * r;
        // With a second range of 10, the shadow at the opening end may be at most 0.5, below the
        // open here and above it in the black case.
        if (b.o - b.l <= t && b.c > b.o && p.c < p.o) return 1.0;
        if (p.c > p.o && b.c < b.o && b.h - b.o <= t) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SeparatingLines);
