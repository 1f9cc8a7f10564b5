/*
 * Signals a bar that opens outside the previous bar's range and trades back into it: 1.0 from
 * below, -1.0 from above, otherwise 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdOpen {
    static constexpr Facts facts{
        .computes = "TD open: the open beyond the previous bar's range and the bar reaching back into it.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<TdOpen, IndicatorError> create(const Args&) { return TdOpen{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<1>& bars) {
            const CheckedCandle& p = bars.ago(1);
            // With a previous low of 10, an open of 9 and a high of 10.5 give 1.0; a high of
            // exactly 10 does not count.
            if (b.open < p.low && b.high > p.low) return 1.0;
            if (b.low < p.high && b.open > p.high) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 2; }

    PreviousBars<1> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdOpen);
