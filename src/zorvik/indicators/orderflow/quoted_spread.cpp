/*
 * Scales the gap between the best ask and best bid by the mid, in basis points, from the current
 * book alone. Bid 99.95 and ask 100.05 around mid 100 give 0.1 / 100 * 10000 = 10.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct QuotedSpread {
    static constexpr Facts facts{
        .computes = "Quoted spread: best ask minus best bid over the mid, in basis points.",
        .reads = Reads::Book,
        .first = "at the first book",
    };

    static Result<QuotedSpread, IndicatorError> create(const Args&) { return QuotedSpread{}; }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        return (b->asks[0].price - b->bids[0].price) / book_mid(*b) * 10000.0;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(QuotedSpread);
