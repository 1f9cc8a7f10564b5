/*
 * Relates the move from open to close to the full range of the same bar, keeping no state between
 * bars.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct BalanceOfPower {
    static constexpr Facts facts{
        .computes = "Balance of power: the bar body over its range; 0.0 for a bar without range.",
        .reads = Reads::Bar,
        .first = "at the first bar",
    };

    static Result<BalanceOfPower, IndicatorError> create(const Args&) { return BalanceOfPower{}; }
    std::optional<double> step(const CheckedCandle& bar) {
        double range = bar.high - bar.low;
        // Avoids 0 / 0. Otherwise open 10, high 14, low 10 and close 13 give 3 / 4 = 0.75.
        if (range == 0.0) return 0.0;
        return (bar.close - bar.open) / range;
    }

};

}  // namespace zorvik::types

ZORVIK_TYPE(BalanceOfPower);
