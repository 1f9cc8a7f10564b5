/*
 * Fits the close on the reference over a sliding window and reports how far the newest close lies
 * from the line. The newest pair is pushed before the fit, so it takes part in the line it is
 * measured against.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct BetaNeutralSpread {
    static constexpr Facts facts{
        .computes = "Beta-neutral spread: the close's residual from the window's regression of the close on the "
                    "reference.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the regression, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<BetaNeutralSpread, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "beta-neutral spread needs period >= 2"))
            return Err<IndicatorError>{*e};
        return BetaNeutralSpread{PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        levels.push(x, y);
        if (!levels.full()) return std::nullopt;
        const HedgeLine h = HedgeLine::of(levels.stats());
        // With alpha 2, beta 1.5 and a reference of 10 the line gives 17, so a close of 18 has a
        // spread of 1.
        return x - (h.alpha + h.beta * y);
    }
    uint64_t warmup() const { return period; }

    PairMoments levels;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BetaNeutralSpread);
