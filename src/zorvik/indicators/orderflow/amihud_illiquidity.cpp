/*
 * Averages the size of each log return per unit of traded value over a rolling window of trades.
 * step feeds the trades to on_trade, which measures each against the price kept from the trade
 * before and pushes one ratio. The first trade only sets that price, so a full window takes period
 * + 1 trades.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct AmihudIlliquidity {
    static constexpr Facts facts{
        .computes = "Amihud illiquidity: the mean of |log return| / traded value over the last `period` "
                    "trade-to-trade returns.",
        .reads = Reads::Trades,
        .params = {{ParamKind::Int, "period", "returns averaged, 1 to MAX_PERIOD"}},
        .first = "at trade period + 1 (zero-size trades skipped)",
    };

    static Result<AmihudIlliquidity, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return AmihudIlliquidity{std::nullopt, std::nullopt, RollingSum(n, n), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) { return on_trade(t); });
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<double> on_trade(const TradePrint& t) {
        // A zero size would make the divisor below 0. The price is not stored either, so the next
        // return spans the skipped trade; the result repeats, or stays empty until the window has
        // filled.
        if (t.size == 0.0) return last_value;
        if (!prev_price) {
            prev_price = t.price;
            return std::nullopt;
        }
        const double r = std::log(t.price / *prev_price);
        prev_price = t.price;
        // From 100 to 101 with size 10, |log 1.01| is about 0.00995, and over 1010 that is about
        // 0.00000985.
        const double x = std::fabs(r) / (t.price * t.size);
        window.push(x);
        if (!window.full()) return std::nullopt;
        last_value = window.sum() / static_cast<double>(period);
        return last_value;
    }

    std::optional<double> prev_price;
    std::optional<double> last_value;
    RollingSum window;  // re-summed exactly every `period` values
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AmihudIlliquidity);
