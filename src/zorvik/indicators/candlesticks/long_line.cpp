/*
 * Passes each bar to a RangeLine member, which holds the state between bars, and returns its
 * reading for unusually wide bars.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/candle_geometry.h"

namespace zorvik::types {

struct LongLine {
    static constexpr Facts facts{
        .computes = "Long line: a bar whose range is strictly above the mean range of the five bars before it and "
                    "whose body is at least half its range; signed by its colour.",
        .reads = Reads::Bar,
        .first = "at the sixth valid bar",
    };

    static Result<LongLine, IndicatorError> create(const Args&) { return LongLine{}; }
    // True selects the side above the mean; ShortLine makes the same call with false for the side
    // below it.
    std::optional<double> step(const CheckedCandle& bar) { return line.step(bar, true); }
    uint64_t warmup() const { return 5; }
    RangeLine line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LongLine);
