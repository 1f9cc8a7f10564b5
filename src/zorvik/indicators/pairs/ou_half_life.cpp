/*
 * Estimates how fast the spread returns to its mean. Each step pushes one spread and, once the
 * ring is full, lag_regression fits the change on the level over the whole window anew; the ring
 * is the only state that moves between steps.
 */
#include "zorvik/indicators/pairs/lag_regression.h"
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct OuHalfLife {
    static constexpr Facts facts{
        .computes = "Ornstein-Uhlenbeck half-life of the spread close - reference, in steps: -ln 2 over the slope "
                    "of its change on its level (0 without mean reversion).",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "spreads in the window, 3 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<OuHalfLife, IndicatorError> create(const Args& a) {
        // Three spreads give two neighbouring pairs; with a single pair the lagged value could not
        // vary.
        if (auto e = check_period_at_least(a, 0, 3, "OU half-life needs period >= 3")) return Err<IndicatorError>{*e};
        return OuHalfLife{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        spreads.push(x - y);
        if (!spreads.full()) return std::nullopt;
        const LagSlope f = lag_regression<true>(spreads);
        if (!(f.var > 0.0)) return 0.0;
        const double lambda = f.cov / f.var;
        // A negative slope means high spreads tend to fall back: -0.1 gives 0.693 / 0.1, about
        // 6.93 steps.
        return lambda >= 0.0 ? 0.0 : -0.6931471805599453 / lambda;
    }
    uint64_t warmup() const { return period; }

    Ring<double> spreads;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OuHalfLife);
