/*
 * Computes the pivot and four levels from a single bar, with no state between bars. High 12, low 8
 * and close 11 give pp (22 + 20) * 0.25 = 10.5, r1 13, r2 14.5, s1 9 and s2 6.5.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct WoodiePivots {
    static constexpr Facts facts{
        .computes = "Woodie pivot levels: the close counts twice in the pivot.",
        .reads = Reads::Bar,
        .outputs = {"pp", "r1", "r2", "s1", "s2"},
        .first = "at the first bar",
    };

    static Result<WoodiePivots, IndicatorError> create(const Args&) { return WoodiePivots{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<5>& out) {
        const double h = b.high, l = b.low, c = b.close, r = h - l;
        const double pp = ((c + c) + (l + h)) * 0.25;
        out.set<0>(pp);
        out.set<1>((pp + pp) - l);
        out.set<2>(r + pp);
        out.set<3>((pp + pp) - h);
        out.set<4>(pp - r);
        // The pivot is both output 0 and the returned value.
        return pp;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(WoodiePivots);
