/*
 * Measures each bar's range with any gap from the previous close taken into account, carrying only
 * that close between bars.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TrueRange {
    static constexpr Facts facts{
        .computes = "True range of each bar against the previous close.",
        .reads = Reads::Bar,
        .first = "at the first bar",
    };

    static Result<TrueRange, IndicatorError> create(const Args&) { return TrueRange{}; }
    std::optional<double> step(const CheckedCandle& bar) {
        // prev_close is still empty on the first bar, and must be replaced only after this call.
        double tr = true_range(bar.high, bar.low, prev_close);
        prev_close = bar.close;
        return tr;
    }

    std::optional<double> prev_close;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TrueRange);
