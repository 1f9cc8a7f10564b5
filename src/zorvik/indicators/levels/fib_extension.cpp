/*
 * Extends the leg between the last two swings past its newer end, using multiples of the leg
 * measured from the older swing.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibExtension {
    static constexpr Facts facts{
        .computes = "Fibonacci extensions of the last swing leg beyond its newer swing.",
        .reads = Reads::Bar,
        .outputs = {"level_1272", "level_1414", "level_1618", "level_2000", "level_2618"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<FibExtension, IndicatorError> create(const Args&) { return FibExtension{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<5>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        // The sign of d carries the direction. From 100 up to 120, d is 20, so level_1272 is
        // 125.44 and level_2000 is 140; a falling leg puts the levels below its newer swing.
        const double a = p[0].price, d = p[1].price - a;
        out.set<0>(a + d * 1.272);
        out.set<1>(a + d * 1.414);
        out.set<2>(a + d * 1.618);
        out.set<3>(a + (d + d));
        out.set<4>(a + d * 2.618);
        return out[0];
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibExtension);
