/*
 * Passes the sizes of the best bid and best ask to depth_imbalance. Deeper levels play no part,
 * nothing is kept between books, and a step without a usable book gives no result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct OrderBookImbalanceTop1 {
    static constexpr Facts facts{
        .computes = "Order-book imbalance at the top: (bid size - ask size) / (their sum) of the best levels.",
        .reads = Reads::Book,
        .first = "at the first book",
    };

    static Result<OrderBookImbalanceTop1, IndicatorError> create(const Args&) { return OrderBookImbalanceTop1{}; }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        return depth_imbalance(b->bids[0].size, b->asks[0].size);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(OrderBookImbalanceTop1);
