/*
 * Relates open interest to the sell and buy taker volume of the same tick, with no memory between
 * steps.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct OiToVolumeRatio {
    static constexpr Facts facts{
        .computes = "Open interest over the taker volume of the tick (0 without volume).",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<OiToVolumeRatio, IndicatorError> create(const Args&) { return OiToVolumeRatio{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        // Open interest 500 over volumes of 20 and 30 gives 10.
        return (d.taker_sell_volume + d.taker_buy_volume) > 0.0 ? d.open_interest / (d.taker_sell_volume + d.taker_buy_volume) : 0.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(OiToVolumeRatio);
