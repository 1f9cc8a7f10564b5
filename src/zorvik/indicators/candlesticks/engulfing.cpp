/*
 * Compares two successive bodies, ignoring shadows, and signs the result by the newer bar's
 * colour.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Engulfing {
    static constexpr Facts facts{
        .computes = "Engulfing: the current body strictly longer than the previous one and wrapping it, in the "
                    "opposite colour.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<Engulfing, IndicatorError> create(const Args&) { return Engulfing{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        // The strict length test rejects two equal bodies, which the inclusive edge tests below
        // would let through. A previous body of 100 to 98 followed by 98 to 101 gives 1: length 3
        // beats 2, and the shared edge at 98 is allowed.
        if (p.body() == 0.0 || !(b.body_len() > p.body_len())) return 0.0;
        if (p.c < p.o && b.c > b.o && b.o <= p.c && b.c >= p.o) return 1.0;
        if (p.c > p.o && b.c < b.o && b.o >= p.c && b.c <= p.o) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Engulfing);
