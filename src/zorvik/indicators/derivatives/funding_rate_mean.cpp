/*
 * Averages funding rates over a sliding window kept as a rolling sum. Steps without a derivatives
 * tick leave the window alone, so the period counts ticks, not steps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct FundingRateMean {
    static constexpr Facts facts{
        .computes = "Funding-rate mean: the mean funding rate of the last `period` ticks.",
        .reads = Reads::Deriv,
        .params = {{ParamKind::Int, "period", "ticks averaged, 1 to MAX_PERIOD"}},
        .first = "at the period-th tick",
    };

    static Result<FundingRateMean, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        // The first n is the window length, the second the re-summing interval.
        return FundingRateMean{RollingSum(n, n), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        rates.push(in.deriv->funding_rate);
        if (!rates.full()) return std::nullopt;
        // The window is full here, so period is the exact count: 0.01, 0.02 and 0.03 average 0.02.
        return rates.sum() / static_cast<double>(period);
    }
    uint64_t warmup() const { return period; }

    RollingSum rates;  // re-summed exactly every `period` ticks
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FundingRateMean);
