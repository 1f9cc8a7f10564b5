/*
 * Gives the mark price's distance from the index price as a fraction of the index price, from the
 * current derivatives tick alone, with no state kept between steps.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct PerpetualPremiumIndex {
    static constexpr Facts facts{
        .computes = "Perpetual premium index: the mark price's premium over the index price, as a fraction.",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<PerpetualPremiumIndex, IndicatorError> create(const Args&) { return PerpetualPremiumIndex{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        // Mark 101 against index 100 gives 0.01; a mark below the index gives a negative value.
        return (d.mark_price - d.index_price) / d.index_price;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(PerpetualPremiumIndex);
