/*
 * Fits a least-squares line of cumulative depth against distance from the mid for each side of the
 * book, then returns the midpoint of the two slopes. Each book is measured afresh, with no state
 * kept. A side with a single level has no slope, and then the whole result is 0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct DepthSlope {
    static constexpr Facts facts{
        .computes = "Depth slope: the midpoint of the two sides' least-squares slopes of cumulative depth against "
                    "distance from the mid.",
        .reads = Reads::Book,
        .first = "at the first book",
    };

    static Result<DepthSlope, IndicatorError> create(const Args&) { return DepthSlope{}; }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        if (b->bids.size() == 1 || b->asks.size() == 1) return 0.0;
        const double mid = book_mid(*b);
        return overflow_safe_midpoint(side_slope(b->bids, mid, -1.0), side_slope(b->asks, mid, 1.0));
    }

    // Distance x is mid - price for bids (dir -1), price - mid for asks.
    static double side_slope(const std::vector<Level>& levels, double mid, double dir) {
        double sx = 0.0, sc = 0.0, sxc = 0.0, sxx = 0.0, c = 0.0;
        for (const Level& l : levels) {
            const double x = dir < 0.0 ? mid - l.price : l.price - mid;
            // The size is added before c is used, so a level's depth includes its own size and
            // depends on the order of the levels.
            c += l.size;
            sx += x;
            sc += c;
            sxc += x * c;
            sxx += x * x;
        }
        const double m = static_cast<double>(levels.size());
        // Distances 1 and 2 with sizes 3 and 5 give depths 3 and 8, den 2 * 5 - 9 = 1 and slope (2
        // * 19 - 3 * 11) / 1 = 5. den is 0 when all distances are equal.
        const double den = m * sxx - sx * sx;
        if (den == 0.0) return 0.0;
        return (m * sxc - sx * sc) / den;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(DepthSlope);
