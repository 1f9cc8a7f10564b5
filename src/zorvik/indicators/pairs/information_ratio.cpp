/*
 * Divides the mean of close minus reference by its sample standard deviation over a sliding
 * window. Only the difference is stored, so a shift common to both series leaves the result
 * unchanged apart from rounding.
 */
#include <cmath>

#include "zorvik/steps/sharpe_moments.h"
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct InformationRatio {
    static constexpr Facts facts{
        .computes = "Information ratio: the mean of close minus reference over its sample standard deviation.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "steps in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<InformationRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "information ratio needs period >= 2"))
            return Err<IndicatorError>{*e};
        return InformationRatio{ShiftedMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        active.push(x - y);
        if (!active.full()) return std::nullopt;
        const SampleMoments s = SampleMoments::of(active);
        // A constant difference has nothing to divide by and reports 0, even if its mean is not 0.
        if (s.variance == 0.0) return 0.0;
        // Differences 1, 2, 3 have mean 2 and sample variance 1, so the ratio is 2.
        return s.mean / std::sqrt(s.variance);
    }
    uint64_t warmup() const { return period; }

    ShiftedMoments active;  // close minus reference
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(InformationRatio);
