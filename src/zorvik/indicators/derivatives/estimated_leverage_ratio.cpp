/*
 * Divides the close by a reference value delivered with the same step, with no memory between
 * steps.
 */
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct EstimatedLeverageRatio {
    static constexpr Facts facts{
        .computes = "Estimated leverage ratio: the close over the step's reference value (0 for a reference that is "
                    "not positive); nothing on a step without a reference.",
        .reads = Reads::Step,
        .first = "at the first step with a reference value",
    };

    static Result<EstimatedLeverageRatio, IndicatorError> create(const Args&) { return EstimatedLeverageRatio{}; }
    std::optional<double> step(const StepInput& in) {
        // A non-finite close or reference counts as missing, not as zero.
        if (!in.reference || !std::isfinite(*in.reference) || !std::isfinite(in.candle->close)) return std::nullopt;
        // A close of 50 over a reference of 200 gives 0.25.
        return *in.reference > 0.0 ? in.candle->close / *in.reference : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(EstimatedLeverageRatio);
