/*
 * Each close goes into a rolling line fit, whose residual sum of squares becomes a standard error
 * once the window is complete.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/line_residuals.h"

namespace zorvik::types {

struct StandardError {
    static constexpr Facts facts{
        .computes = "Standard error of the rolling least-squares line: sqrt(SSR / (n - 2)).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fitted window, 3 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<StandardError, IndicatorError> create(const Args& a) {
        // The divisor is n - 2, which a period of 2 would make zero.
        if (a.n(0) < 3) return Err<IndicatorError>{invalid_period("standard error needs period >= 3")};
        if (a.n(0) > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return StandardError{LineResiduals(a.n(0))};
    }
    std::optional<double> step(double close) {
        if (!line.push(close)) return std::nullopt;
        // With n = 5 and a residual sum of 12, this is sqrt(12 / 3) = 2.
        return std::sqrt(line.ssr() / (line.n() - 2.0));
    }
    uint64_t warmup() const { return line.period(); }

    LineResiduals line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StandardError);
