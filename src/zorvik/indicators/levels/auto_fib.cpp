/*
 * Feeds each bar to a swing tracker, picks the longest leg between neighbouring swings it holds,
 * and fills the retracement levels from that leg's two prices. Nothing is returned until two
 * swings exist.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/fib_levels.h"

namespace zorvik::types {

struct AutoFib {
    static constexpr Facts facts{
        .computes = "Fibonacci retracement of the largest of the recent swing legs.",
        .reads = Reads::Bar,
        .outputs = {"level_0", "level_236", "level_382", "level_500", "level_618", "level_786", "level_1000"},
        .first = "once two swings (5% reversals) are confirmed",
    };

    static Result<AutoFib, IndicatorError> create(const Args&) { return AutoFib{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<7>& out) {
        const auto* kept = swings_after_bar(swings, b.high, b.low, 2);
        if (!kept) return std::nullopt;
        const auto& p = *kept;
        std::size_t leg = 0;
        double widest = std::fabs(p[0].price - p[1].price);
        for (std::size_t i = 1; i + 1 < p.size(); ++i) {
            const double d = std::fabs(p[i].price - p[i + 1].price);
            // The >= lets the newer leg win a tie: swings at 100, 120 and 100 make two legs of 20,
            // and the second is used.
            if (d >= widest) {
                widest = d;
                leg = i;
            }
        }
        fib_retracement_levels(p[leg].price, p[leg + 1].price, out);
        return out[0];
    }
    // A bar count only; step still returns nothing until two swings are confirmed.
    uint64_t warmup() const { return 2; }

    SwingTracker swings{6};
};

}  // namespace zorvik::types

ZORVIK_TYPE(AutoFib);
