/*
 * Takes the last two swings and reports the band between two retracements of their leg, with its
 * midpoint, in price order whichever way the leg ran.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct GoldenPocket {
    static constexpr Facts facts{
        .computes = "Golden pocket: the zone between the 61.8% and 65% retracements of the last swing leg.",
        .reads = Reads::Bar,
        .outputs = {"low", "mid", "high"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<GoldenPocket, IndicatorError> create(const Args&) { return GoldenPocket{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        const double nb = p[1].price, d = p[0].price - nb;
        const double u = nb + d * 0.618, v = nb + d * 0.65;
        // After a rise from 100 to 120, u is 107.64 and v is 107, so v is the lower edge; after a
        // fall the order is reversed.
        const double lo = u < v ? u : v, hi = u < v ? v : u;
        out.set<0>(lo);
        out.set<1>(overflow_safe_midpoint(lo, hi));
        out.set<2>(hi);
        return lo;
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(GoldenPocket);
