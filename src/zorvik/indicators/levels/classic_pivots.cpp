/*
 * Derives a pivot, three resistances and three supports from each bar alone, spacing them by the
 * bar's range and the pivot's distance from its high and low.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct ClassicPivots {
    static constexpr Facts facts{
        .computes = "Classic floor-trader pivot levels of the current bar.",
        .reads = Reads::Bar,
        .outputs = {"pp", "r1", "r2", "r3", "s1", "s2", "s3"},
        .first = "at the first bar",
    };

    static Result<ClassicPivots, IndicatorError> create(const Args&) { return ClassicPivots{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<7>& out) {
        const double h = b.high, l = b.low, r = h - l;
        const double pp = ((l + h) + b.close) / 3.0;
        out.set<0>(pp);
        // With high 110, low 100 and close 105 the pivot is 105, the resistances are 110, 115 and
        // 120, and the supports 100, 95 and 90.
        out.set<1>((pp + pp) - l);
        out.set<2>(r + pp);
        out.set<3>(h + ((pp - l) + (pp - l)));
        out.set<4>((pp + pp) - h);
        out.set<5>(pp - r);
        out.set<6>(l - ((h - pp) + (h - pp)));
        return pp;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ClassicPivots);
