/*
 * Feeds each bar to a RangeLine member, its only state, and returns the reading for unusually
 * narrow bars.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct ShortLine {
    static constexpr Facts facts{
        .computes = "Short line: a bar whose range is strictly below the mean range of the five bars before it and "
                    "whose body is at least half its range; signed by its colour.",
        .reads = Reads::Bar,
        .first = "at the sixth valid bar",
    };

    static Result<ShortLine, IndicatorError> create(const Args&) { return ShortLine{}; }
    // The mean is taken over the five bars before this one, so bars have to arrive in order.
    std::optional<double> step(const CheckedCandle& bar) { return line.step(bar, false); }
    uint64_t warmup() const { return 5; }
    RangeLine line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ShortLine);
