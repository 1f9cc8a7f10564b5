/*
 * Pushes each close into rolling moments and, once the window is full, relates the standard
 * deviation to the mean, so the result has no price unit.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct CoefficientOfVariation {
    static constexpr Facts facts{
        .computes = "Rolling population standard deviation over the (signed) rolling mean; 0.0 for a flat window or "
                    "a zero mean.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<CoefficientOfVariation, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return CoefficientOfVariation{RollingMoments(static_cast<std::size_t>(a.n(0)), false), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        if (!m.full()) return std::nullopt;
        double var = m.variance();
        double mean = m.mean();
        // Testing the mean keeps the division defined. The sign follows the mean: a variance of 4
        // with a mean of -10 gives 2 / -10 = -0.2.
        return var == 0.0 || mean == 0.0 ? 0.0 : std::sqrt(var) / mean;
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CoefficientOfVariation);
