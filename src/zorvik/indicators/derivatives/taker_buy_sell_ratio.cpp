/*
 * Divides taker buy volume by taker sell volume for the current derivatives tick alone, with no
 * state kept between steps.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TakerBuySellRatio {
    static constexpr Facts facts{
        .computes = "Taker buy volume over taker sell volume (0 without sell volume).",
        .reads = Reads::Deriv,
        .first = "at the first derivatives tick",
    };

    static Result<TakerBuySellRatio, IndicatorError> create(const Args&) { return TakerBuySellRatio{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const DerivativesTick& d = *in.deriv;
        // Buys of 30 against sells of 20 give 1.5. A result of 0 can mean no sells as well as no
        // buys.
        return d.taker_sell_volume == 0.0 ? 0.0 : d.taker_buy_volume / d.taker_sell_volume;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TakerBuySellRatio);
