/*
 * Keeps the slow part of the close by removing what the high-pass lets through; the filter in hp
 * is the only state.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/highpass.h"

namespace zorvik::types {

struct Decycler {
    static constexpr Facts facts{
        .computes = "The close minus its two-pole high-pass.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "high-pass period in bars, 2 to MAX_PERIOD"}},
        .first = "at the first close",
    };

    static Result<Decycler, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        if (auto e = check_highpass_period(a.n(0), "decycler period must be at least 2")) return Err<IndicatorError>{*e};
        return Decycler{HighpassStep(a.n(0))};
    }
    std::optional<double> step(double x) {
        // The subtraction happens inside the callback, so the value handed to step_or_restart is
        // the finished output and not the bare high-pass.
        return step_or_restart(hp, [&](HighpassStep& s) { return x - s.step(x); });
    }

    HighpassStep hp;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Decycler);
