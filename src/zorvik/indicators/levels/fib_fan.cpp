/*
 * Draws three lines from the older of the last two swings, each rising or falling at a fraction of
 * the leg's slope, and reads them at the current bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibFan {
    static constexpr Facts facts{
        .computes = "Fibonacci fan: lines from the older swing through the 38.2/50/61.8% retracements of the move, "
                    "carried forward to the current bar.",
        .reads = Reads::Bar,
        .outputs = {"fan_382", "fan_500", "fan_618"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<FibFan, IndicatorError> create(const Args&) { return FibFan{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        const SwingPivot& a = p[0];
        const SwingPivot& nb = p[1];
        const uint64_t cur = swings.bar_count() - 1;
        const double move = nb.price - a.price;
        // t is 1 at the newer swing and grows past it. From 100 at bar 0 to 120 at bar 10, bar 15
        // has t = 1.5 and fan_500 = 115.
        const double t = bars_between(a.bar_index, cur) / bars_between(a.bar_index, nb.bar_index);
        // A 38.2% retracement leaves 61.8% of the move standing, so the factors run opposite to
        // the output names.
        out.set<0>(a.price + (move * 0.618) * t);
        out.set<1>(a.price + (move * 0.5) * t);
        out.set<2>(a.price + (move * 0.382) * t);
        return out[0];
    }
    uint64_t warmup() const { return 2; }

    SwingTracker swings{2};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibFan);
