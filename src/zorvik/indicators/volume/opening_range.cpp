/*
 * Tracks the high and low of the opening bars and how far each close stands from their middle.
 * Each bar goes to OpeningBars first, so during the opening period the distance is taken from a
 * range that already includes the bar itself.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/opening_range.h"

namespace zorvik::types {

struct OpeningRange {
    static constexpr Facts facts{
        .computes = "Opening range: the high and low of the first `period` bars the object sees, and the close's "
                    "distance from their midpoint.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the opening range, 1 to MAX_PERIOD"}},
        .outputs = {"high", "low", "breakout_distance"},
        .first = "at the first bar",
    };

    static Result<OpeningRange, IndicatorError> create(const Args& a) {
        ZV_TRY(OpeningBars r, OpeningBars::create(a.n(0)));
        return OpeningRange{r};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        range.take(b);
        last_close = b.close;
        double mid = overflow_safe_midpoint(range.low, range.high);
        out.set<0>(range.high);
        out.set<1>(range.low);
        // Measured from the middle, not the edge: a range of 8 to 12 and a close of 11 give 1.0
        // though the close is still inside.
        out.set<2>(b.close - mid);
        return range.high;
    }

    OpeningBars range{};
    double last_close = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OpeningRange);
