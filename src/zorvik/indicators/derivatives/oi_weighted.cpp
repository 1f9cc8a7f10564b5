/*
 * Accumulates open interest and its product with the mark price, then divides the totals; there is
 * no window, so old ticks keep their weight.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct OIWeighted {
    static constexpr Facts facts{
        .computes = "Open-interest-weighted mark price since the first tick (the tick's mark price while no open "
                    "interest has been seen).",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<OIWeighted, IndicatorError> create(const Args&) { return OIWeighted{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        sum_oi_mark = sum_oi_mark + d.open_interest * d.mark_price;
        sum_oi = sum_oi + d.open_interest;
        // Open interest 1 at 100, then 3 at 104, gives 412 / 4 = 103.
        return sum_oi == 0.0 ? d.mark_price : sum_oi_mark / sum_oi;
    }

    double sum_oi_mark = 0.0;
    double sum_oi = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OIWeighted);
