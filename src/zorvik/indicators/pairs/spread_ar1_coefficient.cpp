/*
 * Measures how much of one spread carries over into the next. Each step pushes a spread and, once
 * the ring is full, refits the level on the previous level over the whole window, keeping no
 * running sums.
 */
#include "zorvik/indicators/pairs/lag_regression.h"
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct SpreadAr1Coefficient {
    static constexpr Facts facts{
        .computes = "AR(1) coefficient of the spread close - reference: the slope of each spread on the one before "
                    "it over the window.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "spreads in the window, 3 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<SpreadAr1Coefficient, IndicatorError> create(const Args& a) {
        // The slope needs two neighbouring pairs at least, hence three spreads.
        if (auto e = check_period_at_least(a, 0, 3, "AR(1) spread coefficient needs period >= 3"))
            return Err<IndicatorError>{*e};
        return SpreadAr1Coefficient{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        spreads.push(x - y);
        if (!spreads.full()) return std::nullopt;
        const LagSlope f = lag_regression<false>(spreads);
        // Spreads 8, 4, 2 give the pairs (8, 4) and (4, 2), with covariance 2 and variance 4, so
        // 0.5. Equal lagged values give 0.
        return f.var > 0.0 ? f.cov / f.var : 0.0;
    }
    uint64_t warmup() const { return period; }

    Ring<double> spreads;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SpreadAr1Coefficient);
