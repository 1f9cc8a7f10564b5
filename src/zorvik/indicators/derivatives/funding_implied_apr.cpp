/*
 * Scales the funding rate of a tick to a year with a factor fixed in create; steps without a
 * derivatives tick give no value.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct FundingImpliedApr {
    static constexpr Facts facts{
        .computes = "Funding-implied APR: the funding rate times the funding intervals in a year.",
        .reads = Reads::Deriv,
        .params = {{ParamKind::Float, "intervals_per_year", "funding intervals in a year, > 0 (1095 for 8 hours)"}},
        .first = "at the first derivatives tick",
    };

    static Result<FundingImpliedApr, IndicatorError> create(const Args& a) {
        if (!(a.f(0) > 0.0)) return Err<IndicatorError>{invalid_parameter("intervals_per_year must be finite and positive")};
        return FundingImpliedApr{a.f(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        // Simple, not compounded: a rate of 0.0001 at 1095 intervals gives 0.1095, that is 10.95%
        // a year.
        return in.deriv->funding_rate * intervals_per_year;
    }

    double intervals_per_year;
};

}  // namespace zorvik::types

ZORVIK_TYPE(FundingImpliedApr);
