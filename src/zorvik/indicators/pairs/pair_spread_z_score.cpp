/*
 * Runs two windows in series. The logs of both prices enter the first, whose moments give beta;
 * the spread formed with that beta enters the second, and the newest spread is scored against it.
 * Spreads already stored keep the beta of their own step and are not recomputed when beta moves.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik::types {

struct PairSpreadZScore {
    static constexpr Facts facts{
        .computes = "Pair spread z-score: the log spread of the close against its rolling beta to the reference, as "
                    "a z-score over its own window.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "beta_period", "pairs for the hedge beta, 2 to MAX_PERIOD"},
                   {ParamKind::Int, "z_period", "spreads for the z-score, 2 to MAX_PERIOD"}},
        .first = "at step beta_period + z_period - 1",
    };

    static Result<PairSpreadZScore, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "pair spread z-score needs beta_period >= 2"))
            return Err<IndicatorError>{*e};
        if (auto e = check_period_at_least(a, 1, 2, "pair spread z-score needs z_period >= 2"))
            return Err<IndicatorError>{*e};
        return PairSpreadZScore{PairMoments(static_cast<std::size_t>(a.n(0))),
                                ShiftedMoments(static_cast<std::size_t>(a.n(1))), a.n(0), a.n(1)};
    }
    std::optional<double> step(double x, double y) {
        // Logarithms need positive prices, and the negated tests turn NaN away as well. Such a
        // step leaves both windows untouched, so it does not count towards filling them.
        if (!(x > 0.0) || !(y > 0.0)) return std::nullopt;
        const double lx = std::log(x), ly = std::log(y);
        logs.push(lx, ly);
        if (!logs.full()) return std::nullopt;
        const PairStats s = logs.stats();
        // A reference without variance offers no hedge, so the spread becomes the log close alone.
        const double beta = s.var_y == 0.0 ? 0.0 : s.cov / s.var_y;
        const double spread = lx - beta * ly;
        spreads.push(spread);
        if (!spreads.full()) return std::nullopt;
        const double var = spreads.variance();
        // With no variance the score would divide by zero, so it is set to 0.
        if (var == 0.0) return 0.0;
        const double mean = spreads.mean();
        return (spread - mean) / std::sqrt(var);
    }
    // The step that fills the first window also yields the first spread: periods 20 and 10 give
    // spreads from step 20 and a score at step 29.
    uint64_t warmup() const { return beta_period + z_period - 1; }

    PairMoments logs;
    ShiftedMoments spreads;
    uint64_t beta_period;
    uint64_t z_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PairSpreadZScore);
