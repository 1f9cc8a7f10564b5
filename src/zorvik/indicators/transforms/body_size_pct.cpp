/*
 * Divides the absolute open-to-close move by the bar's range, without state.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct BodySizePct {
    static constexpr Facts facts{
        .computes = "Body size: the bar's body as a fraction of its range (0.0 for a flat bar).",
        .reads = Reads::Bar,
        .first = "at the first valid bar",
    };

    static Result<BodySizePct, IndicatorError> create(const Args&) { return BodySizePct{}; }
    std::optional<double> step(const CheckedCandle& b) {
        double range = b.high - b.low;
        // A flat bar would divide zero by zero. Otherwise a body of 1 in a range of 4 gives 0.25,
        // not 25.
        if (range == 0.0) return 0.0;
        return std::fabs(b.close - b.open) / range;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(BodySizePct);
