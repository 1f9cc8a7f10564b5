/*
 * Totals the sizes of all levels on each side of the current book and lets depth_imbalance compare
 * the two totals. No state is kept, and an unusable book gives no result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct OrderBookImbalanceFull {
    static constexpr Facts facts{
        .computes = "Order-book imbalance over every level of both sides.",
        .reads = Reads::Book,
        .first = "at the first book",
    };

    static Result<OrderBookImbalanceFull, IndicatorError> create(const Args&) { return OrderBookImbalanceFull{}; }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        // Adding to -0.0 returns the other number unchanged, even its zero sign, which a start of
        // 0.0 would not.
        double bids = -0.0, asks = -0.0;
        for (const Level& l : b->bids) bids += l.size;
        for (const Level& l : b->asks) asks += l.size;
        return depth_imbalance(bids, asks);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(OrderBookImbalanceFull);
