/*
 * Compares each bar with the one before and returns 1.0, -1.0 or 0.0.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdCamouflage {
    static constexpr Facts facts{
        .computes = "TD camouflage: a bar that hides its direction against the previous bar.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<TdCamouflage, IndicatorError> create(const Args&) { return TdCamouflage{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<1>& bars) {
            const CheckedCandle& p = bars.ago(1);
            // After a bar with close 10 and low 9, a bar opening at 9.2, closing at 9.5 and
            // reaching 8.8 gives 1.0. A bar whose open equals its close gives 0.0.
            if (b.close < p.close && b.close > b.open && b.low < p.low) return 1.0;
            if (b.close < b.open && b.high > p.high && b.close > p.close) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 2; }

    PreviousBars<1> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdCamouflage);
