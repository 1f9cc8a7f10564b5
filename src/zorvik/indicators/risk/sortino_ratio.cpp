/*
 * Takes the mean from a running sum but rescans the window on each step for returns below the
 * target, whose squared shortfalls form the divisor. Returns above the target raise the mean
 * without adding to the risk.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct SortinoRatio {
    static constexpr Facts facts{
        .computes = "Sortino ratio: the mean excess return over the root mean square of the shortfalls below the "
                    "target (over all returns of the window).",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "target", "target return per step"}},
        .first = "at the period-th close",
    };

    static Result<SortinoRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "sortino ratio needs period >= 2")) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return SortinoRatio{RollingSum(n, n), a.n(0), a.f(1)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        const Ring<double>& w = returns.window();
        double d = 0.0;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (w[i] < target) d += (w[i] - target) * (w[i] - target);
        // The divisor is the full window length, not the number of shortfalls. Returns 0.04 and
        // -0.01 with target 0 give dn = 0.00005 and a ratio of 0.015 / 0.00707, about 2.12.
        const double dn = d / n;
        // With no return below the target there is no risk to divide by, and the result is 0.
        if (dn == 0.0) return 0.0;
        return (returns.sum() / n - target) / std::sqrt(dn);
    }
    uint64_t warmup() const { return period; }

    RollingSum returns;  // re-summed exactly every `period` returns
    uint64_t period;
    double target;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SortinoRatio);
