/*
 * Passes each close to a rolling line fit and turns its sum of squared residuals into a root mean
 * square, which leaves a steady trend out of the measured spread.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/line_residuals.h"

namespace zorvik::types {

struct DetrendedStdDev {
    static constexpr Facts facts{
        .computes = "Standard deviation of the closes about their rolling least-squares line: sqrt(SSR / n).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fitted window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<DetrendedStdDev, IndicatorError> create(const Args& a) {
        if (a.n(0) < 2) return Err<IndicatorError>{invalid_period("detrended stddev needs period >= 2")};
        if (a.n(0) > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return DetrendedStdDev{LineResiduals(a.n(0))};
    }
    std::optional<double> step(double close) {
        if (!line.push(close)) return std::nullopt;
        // The divisor is the full count, with no correction for the two fitted parameters:
        // residual squares adding to 1 over 4 closes give 0.5.
        return std::sqrt(line.ssr() / line.n());
    }
    uint64_t warmup() const { return line.period(); }

    LineResiduals line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DetrendedStdDev);
