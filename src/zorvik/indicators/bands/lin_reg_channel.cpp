/*
 * Wraps a RegressionBandsState, which does the line fit and the residual width, and publishes the
 * channel it returns for each close once the fit has enough closes.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/regression_bands.h"

namespace zorvik::types {

struct LinRegChannel {
    static constexpr Facts facts{
        .computes = "Linear regression channel: the least-squares line's value at the newest close, plus and minus "
                    "k root-mean-square residuals.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fit, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in residual deviations, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<LinRegChannel, IndicatorError> create(const Args& a) {
        ZV_TRY(RegressionBandsState s,
               RegressionBandsState::create(a.n(0), a.f(1), 2, "linear regression channel needs period >= 2", 0.0));
        return LinRegChannel{s};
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

ZORVIK_TYPE(LinRegChannel);
