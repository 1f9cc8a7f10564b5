/*
 * Follows how the two series move together from one step to the next. Each pair is differenced
 * against an earlier one by changes, the differences enter the moment window, and the full
 * window's covariance is returned.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct RollingCovariance {
    static constexpr Facts facts{
        .computes = "Rolling covariance of the step changes of the close and of the reference (population).",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at step period + 1",
    };

    static Result<RollingCovariance, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "rolling covariance needs period >= 2")) return Err<IndicatorError>{*e};
        return RollingCovariance{{}, PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        const auto d = changes.next(x, y);
        // Without a difference there is nothing to push, so the window does not advance.
        if (!d) return std::nullopt;
        moments.push(d->x, d->y);
        if (!moments.full()) return std::nullopt;
        const PairStats s = moments.stats();
        // Nothing is divided by a variance, so a flat side needs no special case; the result
        // scales with the size of both series' changes.
        return s.cov;
    }
    // Ten differences need eleven pairs.
    uint64_t warmup() const { return period + 1; }

    PairChanges changes;
    PairMoments moments;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingCovariance);
