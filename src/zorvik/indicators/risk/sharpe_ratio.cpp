/*
 * Each return goes into a moment window; once that is full, step takes the sample mean and
 * variance from it and divides the mean's excess over risk_free by the standard deviation.
 */
#include <cmath>

#include "zorvik/steps/sharpe_moments.h"
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct SharpeRatio {
    static constexpr Facts facts{
        .computes = "Sharpe ratio: the mean excess return of the window over its sample standard deviation.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "risk_free", "risk-free return per step"}},
        .first = "at the period-th close",
    };

    static Result<SharpeRatio, IndicatorError> create(const Args& a) {
        // A sample deviation needs at least two returns.
        if (auto e = check_period_at_least(a, 0, 2, "sharpe ratio needs period >= 2")) return Err<IndicatorError>{*e};
        return SharpeRatio{ShiftedMoments(static_cast<std::size_t>(a.n(0))), a.n(0), a.f(1)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const SampleMoments s = SampleMoments::of(returns);
        // Returns without spread have no deviation to divide by, so the ratio is 0 whatever their
        // mean.
        if (s.variance == 0.0) return 0.0;
        // Mean 0.02, risk_free 0.005 and variance 0.0009 give 0.015 / 0.03 = 0.5.
        return (s.mean - risk_free) / std::sqrt(s.variance);
    }
    uint64_t warmup() const { return period; }

    ShiftedMoments returns;
    uint64_t period;
    double risk_free;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SharpeRatio);
