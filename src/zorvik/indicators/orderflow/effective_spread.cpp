/*
 * Compares the last trade of a step with the reference mid and scales the signed gap to basis
 * points. Earlier trades of the step are ignored and nothing is kept; without trades or a mid
 * there is no result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"
#include "zorvik/steps/trade_flow.h"

namespace zorvik::types {

struct EffectiveSpread {
    static constexpr Facts facts{
        .computes = "Effective spread: twice the signed distance of the step's last trade from the mid, over the "
                    "mid, in basis points.",
        .reads = Reads::TradesBook,
        .first = "at the first step with trades",
    };

    static Result<EffectiveSpread, IndicatorError> create(const Args&) { return EffectiveSpread{}; }
    std::optional<double> step(const StepInput& in) {
        if (in.trades.empty()) return std::nullopt;
        const auto mid = reference_mid(in);
        if (!mid) return std::nullopt;
        const TradePrint& t = in.trades.back();
        // Sign +1, price 100.05 and mid 100 give 2 * 0.05 / 100 * 10000 = 10.
        return (2.0 * trade_sign(t)) * (t.price - *mid) / *mid * 10000.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(EffectiveSpread);
