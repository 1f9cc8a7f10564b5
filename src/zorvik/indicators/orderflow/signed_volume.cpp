/*
 * Reports the size of the last trade in a step, with its sign taken from the side. Nothing is
 * accumulated: a buy of 5 followed by a sell of 3 gives -3, and a step without trades gives no
 * result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"

namespace zorvik::types {

struct SignedVolume {
    static constexpr Facts facts{
        .computes = "Signed volume: the size of the step's last trade, negative for a sell.",
        .reads = Reads::Trades,
        .first = "at the first step with trades",
    };

    static Result<SignedVolume, IndicatorError> create(const Args&) { return SignedVolume{}; }
    std::optional<double> step(const StepInput& in) {
        if (in.trades.empty()) return std::nullopt;
        const TradePrint& t = in.trades.back();
        return t.side == Side::Buy ? t.size : -t.size;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(SignedVolume);
