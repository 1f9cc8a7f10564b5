/*
 * Measures how many deviations the newest funding rate lies from the mean of a sliding window that
 * includes it. The window keeps its moments relative to a shift, which must be added back to get
 * the mean.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik::types {

struct FundingRateZScore {
    static constexpr Facts facts{
        .computes = "Funding-rate z-score: the current rate against the mean and population deviation of the last "
                    "`period` rates.",
        .reads = Reads::Deriv,
        .params = {{ParamKind::Int, "period", "ticks in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th tick",
    };

    static Result<FundingRateZScore, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return FundingRateZScore{ShiftedMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const double x = in.deriv->funding_rate;
        rates.push(x);
        if (!rates.full()) return std::nullopt;
        const double variance = rates.variance();
        // Equal rates have no spread to divide by, so the score is 0.
        if (variance == 0.0) return 0.0;
        const double mean_dev = rates.sum() / static_cast<double>(period);
        // With period 2, the rates 1 and 3 have mean 2 and deviation 1, so the score is 1.
        return (x - (rates.shift() + mean_dev)) / std::sqrt(variance);
    }
    uint64_t warmup() const { return period; }

    ShiftedMoments rates;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FundingRateZScore);
