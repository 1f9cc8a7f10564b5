/*
 * Collects three retracement levels from every leg between the tracked swings, counts for each
 * level how many lie near it, and reports the mean and size of the largest group. At least two
 * legs are needed, so the list is never empty when it is searched.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct FibConfluence {
    static constexpr Facts facts{
        .computes = "Fibonacci confluence: the densest cluster of the 38.2/50/61.8% retracements of the recent "
                    "swing legs.",
        .reads = Reads::Bar,
        .outputs = {"price", "strength"},
        .first = "once three swings (5% reversals) are confirmed",
    };

    static Result<FibConfluence, IndicatorError> create(const Args&) { return FibConfluence{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 3);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        // The six swings of the tracker make at most five legs, with three levels each; a larger
        // tracker would need a larger array.
        double levels[3 * 5];
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < p.size(); ++i) {
            const double nb = p[i + 1].price, d = p[i].price - nb;
            levels[n++] = nb + d * 0.382;
            levels[n++] = nb + d * 0.5;
            levels[n++] = nb + d * 0.618;
        }
        const std::span<const double> list(levels, n);
        LevelsNear best = count_levels_near(list, list[0]);
        for (std::size_t i = 1; i < n; ++i) {
            LevelsNear c = count_levels_near(list, list[i]);
            // Legs run from older to newer, so >= gives a tie to the later level.
            if (c.count >= best.count) best = c;
        }
        // The price is the mean of the group, not the level the count was taken around.
        out.set<0>(best.sum / static_cast<double>(best.count));
        out.set<1>(static_cast<double>(best.count));
        return out[0];
    }
    uint64_t warmup() const { return 3; }

    SwingTracker swings{6};
};

}  // namespace zorvik::types

ZORVIK_TYPE(FibConfluence);
