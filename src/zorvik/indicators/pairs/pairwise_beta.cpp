/*
 * Measures how strongly the close's returns follow the reference's. Each pair of prices is turned
 * into ratios by changes, the logs of those ratios enter the moment window, and the full window's
 * covariance is divided by the reference's variance.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct PairwiseBeta {
    static constexpr Facts facts{
        .computes = "Pairwise beta: the beta of the close's log returns to the reference's log returns.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at step period + 1",
    };

    static Result<PairwiseBeta, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "pairwise beta needs period >= 2")) return Err<IndicatorError>{*e};
        return PairwiseBeta{{}, PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        // A log return needs positive prices; a pair that fails, NaN included, reaches neither
        // changes nor the window.
        if (!(x > 0.0) || !(y > 0.0)) return std::nullopt;
        const auto g = changes.next_ratio(x, y);
        if (!g) return std::nullopt;
        moments.push(std::log(g->x), std::log(g->y));
        if (!moments.full()) return std::nullopt;
        const PairStats s = moments.stats();
        // The reference is the explaining side, so its variance divides; when that is zero the
        // beta is 0.
        return s.var_y == 0.0 ? 0.0 : s.cov / s.var_y;
    }
    // Twenty returns need twenty-one prices.
    uint64_t warmup() const { return period + 1; }

    PairChanges changes;
    PairMoments moments;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PairwiseBeta);
