/*
 * Divides each bar's high-low spread by its close and keeps no state, so a value depends on its
 * own bar alone.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct HighLowRange {
    static constexpr Facts facts{
        .computes = "The bar's range as a fraction of its close.",
        .reads = Reads::Bar,
        .first = "at the first bar",
    };

    static Result<HighLowRange, IndicatorError> create(const Args&) { return HighLowRange{}; }
    // (high - low) / close; 0.0 for a zero close.
    std::optional<double> step(const CheckedCandle& bar) {
        // High 105, low 95 and close 100 give 0.1.
        return bar.close == 0.0 ? 0.0 : (bar.high - bar.low) / bar.close;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(HighLowRange);
