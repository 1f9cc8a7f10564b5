/*
 * Expresses the open-to-close move relative to the open, without state.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct CloseVsOpen {
    static constexpr Facts facts{
        .computes = "Close against open: the bar's return from its open (0.0 for a zero open).",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<CloseVsOpen, IndicatorError> create(const Args&) { return CloseVsOpen{}; }
    std::optional<double> step(const CheckedCandle& b) {
        // Guards the division below. An open of 10 and a close of 11 give 0.1, a fraction and not
        // a percentage.
        if (b.open == 0.0) return 0.0;
        return (b.close - b.open) / b.open;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(CloseVsOpen);
