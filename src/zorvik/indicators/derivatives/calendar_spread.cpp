/*
 * Compares two prices of the same derivatives tick and keeps no state: futures at 101 over a mark
 * of 100 give 0.01, and a futures price below the mark gives a negative fraction.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct CalendarSpread {
    static constexpr Facts facts{
        .computes = "Calendar spread: the futures price's premium over the mark price, as a fraction.",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<CalendarSpread, IndicatorError> create(const Args&) { return CalendarSpread{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        return (d.futures_price - d.mark_price) / d.mark_price;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(CalendarSpread);
