/*
 * Signals when a bar's body strictly spans the body of the bar before, with the sign giving its
 * direction.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdClop {
    static constexpr Facts facts{
        .computes = "TD CLOP: open and close on opposite sides of the previous bar's open and close.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<TdClop, IndicatorError> create(const Args&) { return TdClop{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<1>& bars) {
            const CheckedCandle& p = bars.ago(1);
            // After a body from 10 to 12, opening at 9 and closing at 13 gives 1.0, and the
            // reverse gives -1.0. Merely touching 10 or 12 gives 0.0.
            if (b.open < p.open && b.open < p.close && b.close > p.open && b.close > p.close) return 1.0;
            if (b.open > p.open && b.open > p.close && b.close < p.open && b.close < p.close) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 2; }

    PreviousBars<1> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdClop);
