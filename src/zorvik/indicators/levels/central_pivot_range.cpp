/*
 * Computes, from each bar alone, its pivot and two levels equally far from it: the high-low
 * midpoint and that midpoint mirrored through the pivot.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct CentralPivotRange {
    static constexpr Facts facts{
        .computes = "Central pivot range: the pivot and the two central levels around it, never crossed.",
        .reads = Reads::Bar,
        .outputs = {"pivot", "tc", "bc"},
        .first = "at the first bar",
    };

    static Result<CentralPivotRange, IndicatorError> create(const Args&) { return CentralPivotRange{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        const double pivot = ((b.high + b.low) + b.close) / 3.0;
        const double m = overflow_safe_midpoint(b.high, b.low);
        const double t = (pivot + pivot) - m;
        out.set<0>(pivot);
        // A close under the midpoint puts t below m, hence the sorting. High 110, low 100 and
        // close 102 give pivot 104, m 105 and t 103.
        out.set<1>(t > m ? t : m);
        out.set<2>(t < m ? t : m);
        return pivot;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(CentralPivotRange);
