/*
 * Pushes each return into a moment window and, once that is full, reads the sample mean and
 * variance from it. The excess mean per unit of deviation is rescaled by benchmark_stddev and
 * shifted back by risk_free, so the result is itself a return.
 */
#include <cmath>

#include "zorvik/steps/sharpe_moments.h"
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct M2Measure {
    static constexpr Facts facts{
        .computes = "M2 (Modigliani) measure: the Sharpe ratio scaled to a benchmark's standard deviation, plus the "
                    "risk-free return.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "risk_free", "risk-free return per step"},
                   {ParamKind::Float, "benchmark_stddev", "benchmark standard deviation, >= 0"}},
        .first = "at the period-th close",
    };

    static Result<M2Measure, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "m2 measure needs period >= 2")) return Err<IndicatorError>{*e};
        // Zero is allowed; the scaled term then vanishes and a window with spread yields
        // risk_free.
        if (a.f(2) < 0.0)
            return Err<IndicatorError>{
                invalid_parameter("risk_free must be finite and benchmark_stddev finite and non-negative")};
        return M2Measure{ShiftedMoments(static_cast<std::size_t>(a.n(0))), a.n(0), a.f(1), a.f(2)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const SampleMoments s = SampleMoments::of(returns);
        // A window without spread gives 0, not risk_free, and avoids dividing by zero.
        if (s.variance == 0.0) return 0.0;
        // With mean 0.02, risk_free 0.01, variance 0.0004 and benchmark_stddev 0.03 this is 0.01 +
        // 0.03 * 0.01 / 0.02 = 0.025.
        return risk_free + benchmark_stddev * (s.mean - risk_free) / std::sqrt(s.variance);
    }
    uint64_t warmup() const { return period; }

    ShiftedMoments returns;
    uint64_t period;
    double risk_free;
    double benchmark_stddev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(M2Measure);
