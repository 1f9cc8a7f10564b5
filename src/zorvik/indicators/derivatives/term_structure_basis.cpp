/*
 * Gives the futures price's distance from the index price as a fraction of the index price, from
 * the current derivatives tick alone, with no state kept between steps.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TermStructureBasis {
    static constexpr Facts facts{
        .computes = "Term-structure basis: the futures price's premium over the index price, as a fraction.",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<TermStructureBasis, IndicatorError> create(const Args&) { return TermStructureBasis{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        // Futures at 102 against an index of 100 give 0.02; futures below the index give a
        // negative value.
        return (d.futures_price - d.index_price) / d.index_price;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TermStructureBasis);
