/*
 * Weights each best price by the size on the opposite side, which pulls the result toward the side
 * with less size. Only the current book is used, and an unusable one gives no result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct Microprice {
    static constexpr Facts facts{
        .computes = "Microprice: the best prices weighted by the opposite side's size (the mid when both best sizes "
                    "are 0).",
        .reads = Reads::Book,
        .first = "at the first book",
    };

    static Result<Microprice, IndicatorError> create(const Args&) { return Microprice{}; }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        const Level& bid = b->bids[0];
        const Level& ask = b->asks[0];
        const double total = bid.size + ask.size;
        // Bid 100 with size 30 and ask 101 with size 10 give (3030 + 1000) / 40 = 100.75, nearer
        // the thin ask. The test also keeps 0 out of the divisor.
        if (total > 0.0) return (bid.size * ask.price + bid.price * ask.size) / total;
        return book_mid(*b);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Microprice);
