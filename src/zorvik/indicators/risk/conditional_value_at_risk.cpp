/*
 * Holds a sorted view of the last returns and, once the window is full, averages a share of them
 * from its low end. The share is set by the confidence and the sign is flipped, so a loss comes
 * out positive.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct ConditionalValueAtRisk {
    static constexpr Facts facts{
        .computes = "Conditional value at risk: the mean of the worst (1 - confidence) share of the window's "
                    "returns (at least one), reported as a positive loss.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "confidence", "confidence level, strictly between 0 and 1"}},
        .first = "at the period-th close",
    };

    static Result<ConditionalValueAtRisk, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "conditional value-at-risk needs period >= 2"))
            return Err<IndicatorError>{*e};
        // Written as a negated range test so that a NaN confidence is refused too.
        if (!(a.f(1) > 0.0 && a.f(1) < 1.0))
            return Err<IndicatorError>{invalid_period("confidence must lie strictly between 0 and 1")};
        return ConditionalValueAtRisk{SortedWindow(static_cast<std::size_t>(a.n(0))), a.f(1)};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const auto s = returns.sorted();
        // The share is rounded down, then raised to at least one return, which keeps the division
        // by k valid. At confidence 0.95, 50 returns give 2.5 and so k = 2, while 10 returns give
        // 0.5 and so k = 1.
        const double kf = std::floor((1.0 - confidence) * static_cast<double>(s.size()));
        const std::size_t k = kf < 1.0 ? 1 : static_cast<std::size_t>(kf);
        double sum = -0.0;
        for (std::size_t i = 0; i < k; ++i) sum += s[i];
        const double loss = -(sum / static_cast<double>(k));
        // If even the worst returns average to a gain, the result is 0 rather than a negative
        // loss.
        return loss > 0.0 ? loss : 0.0;
    }
    uint64_t warmup() const { return returns.length(); }

    SortedWindow returns;
    double confidence;

    // The confidence sets how many of the sorted returns a step averages.
    template <class V>
    void zv_fields(V& v) {
        v(returns);
        v.same(confidence);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ConditionalValueAtRisk);
