/*
 * Compares each trade's price with the mid seen `horizon` trades later. A ring of that length
 * stores sign, price and mid per trade, and the entry pushed out by a new trade is the one due for
 * measuring. Trades in a step without a mid do not enter the ring, so they do not count toward the
 * horizon.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct RealizedSpread {
    static constexpr Facts facts{
        .computes = "Realized spread: twice the signed distance of a trade's price from the mid `horizon` trades "
                    "later, over its own mid, in basis points.",
        .reads = Reads::TradesBook,
        .params = {{ParamKind::Int, "horizon", "trades until the mid is read, 1 to MAX_PERIOD"}},
        .first = "at trade horizon + 1",
    };

    struct Print {
        double sign;
        double price;
        double mid;
    };

    static Result<RealizedSpread, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RealizedSpread{Ring<Print>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (in.trades.empty()) return std::nullopt;
        const auto mid = reference_mid(in);
        if (!mid) return std::nullopt;
        return last_trade_result(in.trades, [this, m = *mid](const TradePrint& t) -> std::optional<double> {
            // push hands back the displaced entry, and nothing while the ring is still filling.
            const auto old = prints.push(Print{trade_sign(t), t.price, m});
            if (!old) return std::nullopt;
            // Sign +1, price 100.1, its own mid 100 and a current mid of 100.05 give 2 * 0.05 /
            // 100 * 10000 = 10.
            return 2.0 * old->sign * (old->price - m) / old->mid * 10000.0;
        });
    }
    uint64_t warmup() const { return horizon + 1; }

    Ring<Print> prints;  // the last `horizon` trades before the current one
    uint64_t horizon;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RealizedSpread);
