/*
 * Each close is pushed into the rolling moments first and then scored against them, so the mean
 * and variance already include it.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct ZScore {
    static constexpr Facts facts{
        .computes = "Distance of the close from the rolling mean, in population standard deviations; 0.0 for a flat "
                    "window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<ZScore, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return ZScore{RollingMoments(static_cast<std::size_t>(a.n(0)), false), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        if (!m.full()) return std::nullopt;
        const auto sums = m.if_not_flat();  // a flat window tested once, not by each reading
        // A flat window has no spread to divide by, so it scores 0.0.
        if (!sums) return 0.0;
        double var = sums->variance();
        // A variance of exactly zero is still caught here before the division. Closes 1, 2, 3 give
        // mean 2 and variance 2/3, so z is about 1.22.
        return var == 0.0 ? 0.0 : (close - sums->mean()) / std::sqrt(var);
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ZScore);
