/*
 * Publishes a regression channel whose fit and width come from a RegressionBandsState, set up to
 * give standard errors in place of plain root-mean-square residuals.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/regression_bands.h"

namespace zorvik::types {

struct StandardErrorBands {
    static constexpr Facts facts{
        .computes = "Standard error bands: the least-squares line's value at the newest close, plus and minus k "
                    "standard errors of the estimate (residuals over n - 2).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fit, 3 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in standard errors, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<StandardErrorBands, IndicatorError> create(const Args& a) {
        ZV_TRY(RegressionBandsState s,
               RegressionBandsState::create(a.n(0), a.f(1), 3, "standard error bands need period >= 3", 2.0));
        return StandardErrorBands{s};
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
