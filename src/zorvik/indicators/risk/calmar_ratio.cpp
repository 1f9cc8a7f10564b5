/*
 * Each return enters a rolling window; once that is full, step divides the window's mean by the
 * deepest fall of the curve compounded from it. The mean uses the running sum, but the curve is
 * walked afresh, so a step costs time proportional to period.
 */
#include "zorvik/indicators/risk/drawdown_walks.h"
#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct CalmarRatio {
    static constexpr Facts facts{
        .computes = "Calmar ratio: the mean return of the window over the maximum drawdown of the curve compounded "
                    "from its returns.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<CalmarRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "calmar ratio needs period >= 2")) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return CalmarRatio{RollingSum(n, n), a.n(0)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const double m = returns.sum() / static_cast<double>(period);
        // The peak starts at the curve's own starting value, so a loss on the first return counts:
        // returns -0.1 and 0.05 give curve values 0.9 and 0.945, mdd 0.1 and a ratio of -0.25.
        double peak = 1.0, mdd = 0.0;
        walk_returns(returns.window(), [&](double e) {
            if (e > peak) peak = e;
            const double dd = (peak - e) / peak;
            if (dd > mdd) mdd = dd;
        });
        return mdd == 0.0 ? 0.0 : m / mdd;
    }
    uint64_t warmup() const { return period; }

    RollingSum returns;  // re-summed exactly every `period` returns
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CalmarRatio);
