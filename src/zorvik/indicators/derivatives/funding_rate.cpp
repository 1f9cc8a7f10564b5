/*
 * Passes the funding rate of a derivatives tick through unchanged; it keeps no state, and a step
 * without such a tick gives no value.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct FundingRate {
    static constexpr Facts facts{
        .computes = "The funding rate of the tick.",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<FundingRate, IndicatorError> create(const Args&) { return FundingRate{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        return d.funding_rate;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(FundingRate);
