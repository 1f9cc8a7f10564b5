/*
 * Builds one weighted price sum from each bar alone and derives the pivot, resistance and support
 * from it.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct DemarkPivots {
    static constexpr Facts facts{
        .computes = "DeMark pivot levels: the weighting of high, low and close follows the bar's direction.",
        .reads = Reads::Bar,
        .outputs = {"pp", "r1", "s1"},
        .first = "at the first bar",
    };

    static Result<DemarkPivots, IndicatorError> create(const Args&) { return DemarkPivots{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        const double h = b.high, l = b.low, c = b.close;
        double x;
        // Each branch adds up four prices, doubling one, which is why a quarter of x is the pivot.
        // Open 100, high 110, low 98 and close 108 give x = 426, so pp is 106.5, r1 115 and s1
        // 103.
        if (c < b.open) x = c + (h + (l + l));
        else if (c > b.open) x = ((h + h) + l) + c;
        else x = (h + l) + (c + c);
        out.set<0>(x * 0.25);
        out.set<1>(x * 0.5 - l);
        out.set<2>(x * 0.5 - h);
        return x * 0.25;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(DemarkPivots);
