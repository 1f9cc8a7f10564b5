/*
 * Divides the long size by the short size of one tick, statelessly.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct LongShortRatio {
    static constexpr Facts facts{
        .computes = "Long positioning over short positioning (0 without shorts).",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<LongShortRatio, IndicatorError> create(const Args&) { return LongShortRatio{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        // Sizes of 30 and 20 give 1.5; the zero test avoids a division by zero.
        return d.short_size == 0.0 ? 0.0 : d.long_size / d.short_size;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(LongShortRatio);
