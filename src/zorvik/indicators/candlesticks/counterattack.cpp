/*
 * Compares the closes of two long, opposite bars and takes the sign from the newer one: 1 for
 * white after black, -1 for black after white.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct Counterattack {
    static constexpr Facts facts{
        .computes = "Counterattack: two long bodies of opposite colours closing at nearly the same price (within "
                    "0.05 of the two bars' mean range).",
        .reads = Reads::Bar,
        .first = "at the second valid bar",
    };
    static constexpr double tolerance = 0.05;

    static Result<Counterattack, IndicatorError> create(const Args&) { return Counterattack{}; }
    std::optional<double> step(const CheckedCandle& bar) { return bars.judge(bar, rule); }
    uint64_t warmup() const { return 2; }

    static double rule(const CandleBars<2>& w) {
        const CandleShape p = w.bar(1), b = w.bar(2);
        const double r = b.range();
        const double pr = p.range();
        if (!(b.body_len() >= 0.5 * r && p.body_len() >= 0.5 * pr)) return 0.0;
        // Halving the tolerance turns the sum of the ranges into their mean: ranges of 10 and 6
        // allow closes 16 * 0.025 = 0.4 apart. A flat bar gets past the length test as 0 >= 0, but
        // fails the colour tests below.
        if (!(std::fabs(b.c - p.c) <= (r + pr) * (tolerance * 0.5))) return 0.0;
        if (b.c > b.o && p.c < p.o) return 1.0;
        if (p.c > p.o && b.c < b.o) return -1.0;
        return 0.0;
    }

    CandleWindow<2> bars;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Counterattack);
