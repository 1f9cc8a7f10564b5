/*
 * Measures whether trades tend to follow others of the same side, as the mean product of
 * neighbouring signs in a window. The ring holds the signs, and pair_sum gains the product formed
 * by a new sign and loses the one that goes with the oldest. That order matters: both products are
 * read from the ring before the push changes it.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct TradeSignAutocorrelation {
    static constexpr Facts facts{
        .computes = "Trade-sign autocorrelation: the mean product of neighbouring trade signs over the last "
                    "`period` trades, -1 (alternating) to +1 (one-sided).",
        .reads = Reads::Trades,
        .params = {{ParamKind::Int, "period", "trades in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th trade",
    };

    static Result<TradeSignAutocorrelation, IndicatorError> create(const Args& a) {
        const uint64_t n = a.n(0);
        // One sign has no neighbour: the divisor period - 1 would be 0, and the step below reads
        // signs[1] of a full ring.
        if (n < 2) return Err<IndicatorError>{invalid_period("trade-sign autocorrelation needs period >= 2")};
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return TradeSignAutocorrelation{Ring<int8_t>(static_cast<std::size_t>(n)), n, 0};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) -> std::optional<double> {
            const int8_t s = t.side == Side::Buy ? 1 : -1;
            // The products of neighbouring signs are +-1, so their sum is an
            // exact integer: kept running, it equals the window's sum.
            if (signs.full()) pair_sum -= signs[0] * signs[1];
            // back is still the previous trade here; after the push it would be s itself. The
            // first trade has no neighbour and adds nothing.
            if (!signs.empty()) pair_sum += signs.back() * s;
            signs.push(s);
            if (!signs.full()) return std::nullopt;
            // Signs +1, +1, -1, +1 have products 1, -1, -1, so the result is -1 / 3. `period`
            // signs make period - 1 pairs.
            return static_cast<double>(pair_sum) / static_cast<double>(period - 1);
        });
    }
    uint64_t warmup() const { return period; }

    Ring<int8_t> signs;
    uint64_t period;
    int64_t pair_sum;

    // Signs are +1 or -1, and the running sum is their neighbours' products
    // summed, so it cannot leave [-period, period].
    template <class V>
    void zv_fields(V& v) {
        v(signs);
        v.same(period);
        v(pair_sum);
        bool signs_ok = true;
        int64_t sum = 0;
        for (std::size_t i = 0; i < signs.size(); ++i) {
            signs_ok = signs_ok && (signs[i] == 1 || signs[i] == -1);
            // Starting at the second sign counts each neighbouring pair once, as step does.
            if (i > 0) sum += signs[i - 1] * signs[i];
        }
        v.check(signs_ok, "a trade sign other than +1 or -1");
        v.check(pair_sum == sum, "a sum of sign products unlike the signs held");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TradeSignAutocorrelation);
