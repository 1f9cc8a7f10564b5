/*
 * Scores a jump between two bars of opposite colour, once the shared body test has passed both:
 * 1.0 from black up to white, -1.0 from white down to black.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Kicking {
    static constexpr Facts facts{
        .computes = "Kicking: two marubozu-like bars of opposite colours separated by a gap.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<Kicking, IndicatorError> create(const Args&) { return Kicking{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        if (!CandleRules::kicking_bodies(p, b)) return 0.0;
        // The gap is measured between shadows, not bodies: after a black bar with high 10, a white
        // bar with low exactly 10 gives 0.0.
        if (p.c < p.o && b.c > b.o && b.l > p.h) return 1.0;
        if (p.c > p.o && b.c < b.o && b.h < p.l) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kicking);
