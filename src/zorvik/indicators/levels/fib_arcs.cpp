/*
 * Tracks the last two swings and shrinks the retracements of the leg between them towards the
 * newer swing's price as time passes, along a quarter circle.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibArcs {
    static constexpr Facts facts{
        .computes = "Fibonacci arcs: the retracements of the last leg, closing in on the newer swing as bars pass "
                    "after it.",
        .reads = Reads::Bar,
        .outputs = {"arc_382", "arc_500", "arc_618"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<FibArcs, IndicatorError> create(const Args&) { return FibArcs{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        const SwingPivot& a = p[0];
        const SwingPivot& nb = p[1];
        const uint64_t cur = swings.bar_count() - 1;
        // Time since the newer swing, in units of the leg's own length. With a leg of 10 bars from
        // 120 to 100, 6 bars later u is 0.6 and f is 0.8, so arc_500 is 100 + 10 * 0.8 = 108.
        const double u = bars_between(nb.bar_index, cur) / bars_between(a.bar_index, nb.bar_index);
        double g = 1.0 - u * u;
        // Once more bars have passed than the leg lasted, g would be negative and its root NaN; at
        // 0 the arcs rest on the newer swing.
        if (!(g > 0.0)) g = 0.0;
        const double f = std::sqrt(g);
        const double d = a.price - nb.price;
        out.set<0>(nb.price + (d * 0.382) * f);
        out.set<1>(nb.price + (d * 0.5) * f);
        out.set<2>(nb.price + (d * 0.618) * f);
        return out[0];
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibArcs);
