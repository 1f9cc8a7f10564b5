/*
 * Squeezes the close times a fixed factor into the range -1 to 1 with no memory between steps: a
 * close of 0.5 at scale 2 gives tanh(1) = 0.762.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct InverseFisherTransform {
    static constexpr Facts facts{
        .computes = "Tanh of the scaled close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "scale", "factor on the close, > 0"}},
        .first = "at the first close",
    };

    static Result<InverseFisherTransform, IndicatorError> create(const Args& a) {
        double scale = a.f(0);
        // Written as a negated comparison so that a NaN scale is refused too.
        if (!(scale > 0.0 && std::isfinite(scale)))
            return Err<IndicatorError>{invalid_period("scale must be a positive finite number")};
        return InverseFisherTransform{scale};
    }
    std::optional<double> step(double x) { return std::tanh(x * scale); }

    double scale;
};

}  // namespace zorvik::types

ZORVIK_TYPE(InverseFisherTransform);
