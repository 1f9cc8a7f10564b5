/*
 * Compares two successive bodies, ignoring shadows: 1 for a small white body inside a black one,
 * -1 for the reverse, otherwise 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Harami {
    static constexpr Facts facts{
        .computes = "Harami: a shorter body of the opposite colour inside the previous body.",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };

    static Result<Harami, IndicatorError> create(const Args&) { return Harami{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        // Bodies of zero length are turned away on both bars. The edges below are inclusive, so a
        // previous body of 100 to 90 followed by 93 to 97 gives 1, and so does 90 to 97.
        if (b.body() == 0.0 || p.body() == 0.0 || !(b.body_len() < p.body_len())) return 0.0;
        if (p.c < p.o && b.c > b.o && b.o >= p.c && b.c <= p.o) return 1.0;
        if (p.c > p.o && b.c < b.o && b.o <= p.c && b.c >= p.o) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Harami);
