/*
 * Signals a close that breaks the previous bar's range after an open on the breakout side of the
 * previous close: 1.0 upward, -1.0 downward, otherwise 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdPropulsion {
    static constexpr Facts facts{
        .computes = "TD propulsion: a close beyond the previous bar's range from an open on the near side of its "
                    "close.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<TdPropulsion, IndicatorError> create(const Args&) { return TdPropulsion{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<1>& bars) {
            const CheckedCandle& p = bars.ago(1);
            // An open equal to the previous close qualifies, but the close must pass the high:
            // with close 10 and high 11, a bar from 10 to 11.5 gives 1.0.
            if (b.open >= p.close && b.close > p.high) return 1.0;
            if (b.close < p.low && b.open <= p.close) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 2; }

    PreviousBars<1> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdPropulsion);
