/*
 * Delegates the whole filter chain to a RoofingStep, which is built and validated once in create
 * and then fed the closes in order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/roofing.h"

namespace zorvik::types {

struct RoofingFilter {
    static constexpr Facts facts{
        .computes = "A one-pole high-pass of the close, then a super smoother.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "lp_period", "super smoother period, 1 to MAX_PERIOD, below hp_period"},
                   {ParamKind::Int, "hp_period", "high-pass period"}},
        .first = "at the first close",
    };

    static Result<RoofingFilter, IndicatorError> create(const Args& a) {
        // The low-pass period comes first, then the high-pass period. A refused pair leaves create
        // here with the step's error.
        ZV_TRY(RoofingStep r, RoofingStep::create(a.n(0), a.n(1)));
        return RoofingFilter{r};
    }
    std::optional<double> step(double x) { return roof.step(x); }

    RoofingStep roof;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RoofingFilter);
