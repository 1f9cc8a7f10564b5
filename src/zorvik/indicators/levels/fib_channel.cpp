/*
 * Draws a line through the first and third of the last three swings, extends it to the current bar
 * and adds parallels scaled by the middle swing's vertical distance from the line.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibChannel {
    static constexpr Facts facts{
        .computes = "Fibonacci channel: the line through the outer two of three swings, with parallels at fractions "
                    "of the middle swing's distance from it.",
        .reads = Reads::Bar,
        .outputs = {"base", "level_618", "level_1000", "level_1618"},
        .first = "once three swings (5% reversals) are confirmed",
    };

    static Result<FibChannel, IndicatorError> create(const Args&) { return FibChannel{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<4>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 3);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        const SwingPivot& p0 = p[0];
        const uint64_t cur = swings.bar_count() - 1;
        const double slope = (p[2].price - p0.price) / bars_between(p0.bar_index, p[2].bar_index);
        const double base = p0.price + slope * bars_between(p0.bar_index, cur);
        // The offset is signed, so the parallels lie on the middle swing's side. Swings of 100 at
        // bar 0, 120 at bar 5 and 110 at bar 10 give slope 1 and offset 120 - 105 = 15; at bar 12
        // the base is 112 and level_1000 is 127.
        const double offset = p[1].price - (p0.price + slope * bars_between(p0.bar_index, p[1].bar_index));
        out.set<0>(base);
        out.set<1>(base + offset * 0.618);
        out.set<2>(offset + base);
        out.set<3>(base + offset * 1.618);
        return base;
    }
    // A bar count only; output still waits for three confirmed swings.
    uint64_t warmup() const { return 3; }

    SwingTracker swings{3};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibChannel);
