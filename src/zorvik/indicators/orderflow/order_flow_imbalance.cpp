/*
 * Turns each change between successive usable books into a signed flow at the best levels and sums
 * the flows over a rolling window. The top of the previous book is kept for the comparison, so the
 * first book yields no flow. A step without a usable book leaves prev and the window as they were.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct OrderFlowImbalance {
    static constexpr Facts facts{
        .computes = "Order-flow imbalance: the sum over the last `period` books of the change in best-level depth, "
                    "bids counted against asks.",
        .reads = Reads::Book,
        .params = {{ParamKind::Int, "period", "book changes summed, 1 to MAX_PERIOD"}},
        .first = "at book period + 1",
    };

    struct Top {
        double bid_price, bid_size, ask_price, ask_size;
    };

    static Result<OrderFlowImbalance, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return OrderFlowImbalance{std::nullopt, RollingSum(n, n), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        const Top top{b->bids[0].price, b->bids[0].size, b->asks[0].price, b->asks[0].size};
        if (!prev) {
            prev = top;
            return std::nullopt;
        }
        // This refers into prev, so prev may be overwritten only after e is computed.
        const Top& p = *prev;
        auto flag = [](bool c) { return c ? 1.0 : 0.0; };
        // A better bid counts its whole new size, a worse one takes off the whole old size, and an
        // equal price counts the difference; asks mirror this with the sign turned. Bid size 5 to
        // 8 at one price while an ask of size 4 moves up gives 3 - (0 - 4) = 7.
        const double e = (top.bid_size * flag(top.bid_price >= p.bid_price) - p.bid_size * flag(top.bid_price <= p.bid_price)) -
                         (top.ask_size * flag(top.ask_price <= p.ask_price) - p.ask_size * flag(top.ask_price >= p.ask_price));
        prev = top;
        flows.push(e);
        if (!flows.full()) return std::nullopt;
        return flows.sum();
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<Top> prev;
    RollingSum flows;  // re-summed exactly every `period` books
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OrderFlowImbalance);
