/*
 * Each step splits a return's distance from the minimum acceptable return into a gain and a
 * squared shortfall, and feeds one to each of two equally long rolling sums. Once these are full,
 * the mean gain is divided by the root of the mean squared shortfall.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct UpsidePotentialRatio {
    static constexpr Facts facts{
        .computes = "Upside potential ratio: the mean gain above the minimum acceptable return over the root mean "
                    "square shortfall below it.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "mar", "minimum acceptable return per step"}},
        .first = "at the period-th close",
    };

    static Result<UpsidePotentialRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "upside potential ratio needs period >= 2"))
            return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return UpsidePotentialRatio{CountedSum(n), CountedSum(n), a.n(0), a.f(1)};
    }
    std::optional<double> step(double r) {
        const double d = r - mar;
        up.push(d > 0.0 ? d : 0.0);
        down_sq.push(d < 0.0 ? d * d : 0.0);
        // Both sums have the same length and get one push per step, so testing one covers both.
        if (!up.full()) return std::nullopt;
        // A window without shortfall has an exact zero sum (counted, not
        // left to the running sum's rounding).
        const double n = static_cast<double>(period), dn = down_sq.sum() / n;
        // Without any shortfall the ratio has no divisor, so it is 0.0 even if the window holds
        // gains.
        if (!(dn > 0.0)) return 0.0;
        // With mar 0 and returns 0.03 and -0.04, this is 0.015 / sqrt(0.0008), about 0.53.
        return (up.sum() / n) / std::sqrt(dn);
    }
    uint64_t warmup() const { return period; }

    CountedSum up;
    CountedSum down_sq;
    uint64_t period;
    double mar;
};

}  // namespace zorvik::types

ZORVIK_TYPE(UpsidePotentialRatio);
