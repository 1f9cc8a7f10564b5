/*
 * Adds up the sizes of the leading levels on each side of the current book and passes both totals
 * to depth_imbalance. The depth limit is the only field, so no book affects a later one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"

namespace zorvik::types {

struct OrderBookImbalanceTopN {
    static constexpr Facts facts{
        .computes = "Order-book imbalance over the first `depth` levels of each side.",
        .reads = Reads::Book,
        .params = {{ParamKind::Int, "depth", "levels summed on each side, 1 to MAX_PERIOD"}},
        .first = "at the first book",
    };

    static Result<OrderBookImbalanceTopN, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return OrderBookImbalanceTopN{a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        const OrderBook* b = usable_book(in);
        if (!b) return std::nullopt;
        return depth_imbalance(side_size(b->bids), side_size(b->asks));
    }

    // Sizes of the first `depth` levels, best first, from -0.0.
    double side_size(const std::vector<Level>& levels) const {
        double s = -0.0;
        // A side with fewer than `depth` levels is summed whole, so the two sides may count
        // different numbers of levels. Sizes 5, 3, 2 with depth 2 give 8.
        for (std::size_t i = 0; i < levels.size() && i < depth; ++i) s += levels[i].size;
        return s;
    }

    uint64_t depth;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OrderBookImbalanceTopN);
