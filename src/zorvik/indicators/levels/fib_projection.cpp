/*
 * Takes the leg between the first two of the last three swings and lays multiples of it off from
 * the third, in the leg's own direction.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibProjection {
    static constexpr Facts facts{
        .computes = "Fibonacci projection: the first of three swings' leg projected from the third swing.",
        .reads = Reads::Bar,
        .outputs = {"level_618", "level_1000", "level_1618", "level_2618"},
        .first = "once three swings (5% reversals) are confirmed",
    };

    static Result<FibProjection, IndicatorError> create(const Args&) { return FibProjection{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<4>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 3);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        // Swings at 100, 120 and 110 give leg 20 and c 110, so level_618 is 122.36 and level_1000
        // is 130.
        const double leg = p[1].price - p[0].price, c = p[2].price;
        out.set<0>(c + leg * 0.618);
        out.set<1>(c + leg);
        out.set<2>(c + leg * 1.618);
        out.set<3>(c + leg * 2.618);
        return out[0];
    }
    uint64_t warmup() const { return 3; }

    SwingTracker swings{3};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibProjection);
