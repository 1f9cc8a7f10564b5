/*
 * Signals a close outside the previous bar when that bar lay strictly within the one before it:
 * 1.0 upward, -1.0 downward, otherwise 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdTrap {
    static constexpr Facts facts{
        .computes = "TD trap: the previous bar inside the one before it, and the close breaking out of the previous "
                    "bar.",
        .reads = Reads::Bar,
        .first = "at the third bar",
    };

    static Result<TdTrap, IndicatorError> create(const Args&) { return TdTrap{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<2>& bars) {
            const CheckedCandle& p = bars.ago(1);
            const CheckedCandle& q = bars.ago(2);
            // With q from 8 to 12 and p from 9 to 11, a close of 11.5 gives 1.0. A shared high or
            // low means p is not inside.
            const bool inside = p.high < q.high && p.low > q.low;
            if (inside && b.close > p.high) return 1.0;
            if (inside && b.close < p.low) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 3; }

    PreviousBars<2> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdTrap);
