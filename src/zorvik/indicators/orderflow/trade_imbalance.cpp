/*
 * Compares bought and sold size over a sliding window of trades. on_trade updates two running sums
 * and a count of positive sizes as entries leave and enter, and resum rebuilds the sums every
 * `period` trades to clear rounding. The count is an integer and needs no rebuilding, so it can
 * tell a window of zeros from one whose sums merely carry residue.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct TradeImbalance {
    static constexpr Facts facts{
        .computes = "Trade imbalance: (buy - sell) / (buy + sell) of the sizes of the last `period` trades.",
        .reads = Reads::Trades,
        .params = {{ParamKind::Int, "period", "trades in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th trade",
    };

    struct Sizes {
        double buy;
        double sell;
    };

    static Result<TradeImbalance, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return TradeImbalance{Ring<Sizes>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) { return on_trade(t); });
    }
    uint64_t warmup() const { return period; }

    std::optional<double> on_trade(const TradePrint& t) {
        // The oldest leaves before the newest enters.
        if (window.full()) {
            const Sizes old = window.front();
            buy_sum -= old.buy;
            sell_sum -= old.sell;
            // Each comparison adds 0 or 1. One side of an entry is always 0, so a trade counts
            // once at most.
            positive -= (old.buy > 0.0) + (old.sell > 0.0);
        }
        const Sizes s = t.side == Side::Buy ? Sizes{t.size, 0.0} : Sizes{0.0, t.size};
        window.push(s);
        buy_sum += s.buy;
        sell_sum += s.sell;
        positive += (s.buy > 0.0) + (s.sell > 0.0);
        // The newest entry is already in the window here, so the rebuilt sums include it. The
        // first rebuild falls on the trade that fills the window.
        if (++since_resum >= period) resum();
        if (!window.full()) return std::nullopt;
        // A window of zero sizes has an exact zero total, whatever rounding
        // the running sums carry.
        const double total = buy_sum + sell_sum;
        // The negated test also catches NaN and a total that rounding pushed below 0, so the
        // division below has a positive divisor.
        if (positive == 0 || !(total > 0.0)) return 0.0;
        // Bought 6 and sold 2 give 4 / 8 = 0.5.
        return (buy_sum - sell_sum) / total;
    }

    // Both sums recomputed over the window, oldest to newest, from -0.0.
    void resum() {
        buy_sum = -0.0;
        sell_sum = -0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            buy_sum += window[i].buy;
            sell_sum += window[i].sell;
        }
        since_resum = 0;
    }

    Ring<Sizes> window;
    uint64_t period;
    double buy_sum = 0.0;
    double sell_sum = 0.0;
    uint64_t positive = 0;  // entries of the window with a positive size
    uint64_t since_resum = 0;

    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period);
        v(buy_sum, sell_sum, positive, since_resum);
        uint64_t held = 0;
        window.for_each([&](const Sizes& s) { held += (s.buy > 0.0) + (s.sell > 0.0); });
        // on_trade adjusts the count by differences, so a mismatch with the window would persist.
        v.check(positive == held, "a count of positive sizes unlike the trades held");
        // Reaching the period triggers resum, which sets this to 0 before on_trade returns.
        v.check(since_resum < period, "a re-summing count beyond the period");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TradeImbalance);
