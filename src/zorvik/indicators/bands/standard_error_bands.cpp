// Standard error bands: the least-squares line's value at the newest close,
// plus and minus k standard errors of the estimate (residuals over n - 2).
#include "zorvik/kit/type.h"
#include "zorvik/steps/regression_bands.h"

namespace zorvik::types {

struct StandardErrorBands {
    static constexpr Facts facts{
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fit, 3 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in standard errors, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<StandardErrorBands, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (period < 3) return Err<IndicatorError>{invalid_period("standard error bands need period >= 3")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return StandardErrorBands{RegressionBandsState(period, a.f(1), 2.0)};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        auto c = bands.update(close);
        if (!c) return std::nullopt;
        return publish_channel(out, *c);
    }
    uint64_t warmup() const { return bands.period(); }

    RegressionBandsState bands;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StandardErrorBands);
