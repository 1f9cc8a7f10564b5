/*
 * Feeds highs and lows to a SwingTracker and reports a swing only on the bar that confirms it. The
 * reported price may therefore belong to an earlier bar than the one being processed.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/swing_pivots.h"

namespace zorvik::types {

struct ZigZag {
    static constexpr Facts facts{
        .computes = "Zigzag: confirms the current leg's extreme as a swing once price has reversed from it by a "
                    "fixed fraction; yields only on confirming bars.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Float, "threshold", "reversal as a fraction of price (0.05 = 5 %), in (0, 1)"}},
        .outputs = {"swing", "direction"},
        .first = "on the bar that confirms the first swing, the second valid bar at the earliest; "
                 "afterwards only on confirming bars",
    };

    static Result<ZigZag, IndicatorError> create(const Args& a) {
        double t = a.f(0);
        // The bounds are exclusive: 0.05 passes, while 0, 1, NaN and infinity are refused.
        if (!std::isfinite(t) || !(t > 0.0) || !(t < 1.0))
            return Err<IndicatorError>{invalid_period("ZigZag threshold must be a finite fraction in (0, 1)")};
        return ZigZag{SwingTracker(1, t)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        // Leaving here writes no outputs, and the pivot list is read only after the tracker has
        // reported a new swing.
        if (!swing_pivot_tracker(swings, b.high, b.low)) return std::nullopt;
        const SwingPivot& p = swings.pivots().back();
        out.set<0>(p.price);
        out.set<1>(p.direction);
        return p.price;
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ZigZag);
