/*
 * Places three resistances and three supports symmetrically around the mean of each bar's high,
 * low and close, at fractions of its range, with no state between bars.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct FibonacciPivots {
    static constexpr Facts facts{
        .computes = "Fibonacci pivot levels: the classic pivot plus and minus fractions of the bar's range.",
        .reads = Reads::Bar,
        .outputs = {"pp", "r1", "r2", "r3", "s1", "s2", "s3"},
        .first = "at the first bar",
    };

    static Result<FibonacciPivots, IndicatorError> create(const Args&) { return FibonacciPivots{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<7>& out) {
        const double h = b.high, l = b.low, r = h - l;
        const double pp = ((l + h) + b.close) / 3.0;
        out.set<0>(pp);
        // High 110, low 100 and close 105 give pp 105, so r1 is 108.82, r3 115 and s1 101.18.
        out.set<1>(r * 0.382 + pp);
        out.set<2>(r * 0.618 + pp);
        out.set<3>(r + pp);
        out.set<4>(pp - r * 0.382);
        out.set<5>(pp - r * 0.618);
        out.set<6>(pp - r);
        return pp;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibonacciPivots);
