/*
 * Feeds each bar to a swing tracker and fills seven retracement levels from the prices of its last
 * two swings.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibRetracement {
    static constexpr Facts facts{
        .computes = "Fibonacci retracement of the last confirmed swing leg.",
        .reads = Reads::Bar,
        .outputs = {"level_0", "level_236", "level_382", "level_500", "level_618", "level_786", "level_1000"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<FibRetracement, IndicatorError> create(const Args&) { return FibRetracement{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<7>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        // The older swing goes first. The levels depend on these two prices alone, so they stay
        // still until the tracker's pair changes.
        fib_retracement_levels(p[0].price, p[1].price, out);
        return out[0];
    }
    uint64_t warmup() const { return 2; }

    // Must persist between steps, since later bars confirm a swing.
    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibRetracement);
