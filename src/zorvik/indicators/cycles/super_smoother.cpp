/*
 * Applies a super smoother straight to the close. create turns the period into coefficients, and
 * the smoother itself is the state carried between steps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik::types {

struct SuperSmoother {
    static constexpr Facts facts{
        .computes = "The two-pole super smoother of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "critical period in bars, 1 to MAX_PERIOD"}},
        .first = "at the first close",
    };

    static Result<SuperSmoother, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return SuperSmoother{SuperSmootherStep::of_period(static_cast<double>(a.n(0)))};
    }
    std::optional<double> step(double x) {
        // The smoother feeds on its own past output, so an overflow would linger in later values;
        // step_or_restart starts it over instead.
        return step_or_restart(smoother, [&](SuperSmootherStep& s) { return s.step(x); });
    }

    SuperSmootherStep smoother;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SuperSmoother);
