/*
 * Divides the covariance of the close and the reference by the reference's variance over a sliding
 * window. The pair is pushed first, so the slope includes it, and nothing is returned until the
 * window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct Beta {
    static constexpr Facts facts{
        .computes = "Beta: the slope of the close regressed on the reference over the last `period` pairs of "
                    "levels.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<Beta, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "beta needs period >= 2")) return Err<IndicatorError>{*e};
        return Beta{PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        moments.push(x, y);
        if (!moments.full()) return std::nullopt;
        const PairStats s = moments.stats();
        // A constant reference would divide by zero and reports 0; a covariance of 6 over a
        // variance of 4 gives 1.5.
        return s.var_y == 0.0 ? 0.0 : s.cov / s.var_y;
    }
    uint64_t warmup() const { return period; }

    PairMoments moments;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Beta);
