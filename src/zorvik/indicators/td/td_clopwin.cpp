/*
 * Signals when a bar's body lies within the body of the bar before, with the sign giving its
 * direction.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/previous_bars.h"

namespace zorvik::types {

struct TdClopwin {
    static constexpr Facts facts{
        .computes = "TD CLOPWIN: open and close both inside the previous bar's body; the direction of the bar "
                    "decides the signal.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<TdClopwin, IndicatorError> create(const Args&) { return TdClopwin{}; }
    std::optional<double> step(const CheckedCandle& b) {
        return compare_with_previous(prev, b, [&b](const PreviousBars<1>& bars) {
            const CheckedCandle& p = bars.ago(1);
            // Sorting the open and close lets one test serve rising and falling previous bars.
            const double lo = p.open < p.close ? p.open : p.close;
            const double hi = p.open < p.close ? p.close : p.open;
            const bool inside = b.open >= lo && b.open <= hi && b.close >= lo && b.close <= hi;
            // Touching the edges counts as inside, and a bar with equal open and close counts as
            // up. After a body from 10 to 12, opening at 11 and closing at 11.5 gives 1.0.
            if (inside && b.close >= b.open) return 1.0;
            if (inside && b.close < b.open) return -1.0;
            return 0.0;
        });
    }
    uint64_t warmup() const { return 2; }

    PreviousBars<1> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdClopwin);
