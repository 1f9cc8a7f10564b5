/*
 * Turns a stream of closes into an exponentially weighted volatility, one value for each close
 * that yields a log return. create checks lambda; step passes each close through returns, folds
 * the squared return into variance and reports the square root. A close that yields no return
 * leaves variance and seeded as they were.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"

namespace zorvik::types {

struct EwmaVolatility {
    static constexpr Facts facts{
        .computes = "Exponentially weighted volatility of log returns (RiskMetrics form).",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "lambda", "decay of the variance, strictly between 0 and 1"}},
        .first = "at the second positive close",
    };

    static Result<EwmaVolatility, IndicatorError> create(const Args& a) {
        double lambda = a.f(0);
        // The comparisons are negated so that a NaN lambda is refused too.
        if (!(lambda > 0.0) || !(lambda < 1.0))
            return Err<IndicatorError>{invalid_parameter("EWMA volatility lambda must be in the open interval (0, 1)")};
        return EwmaVolatility{lambda};
    }
    // The first return seeds the variance with r^2; then variance * lambda +
    // r * (r * (1 - lambda)).
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        // With lambda 0.94, a variance of 0.0004 and a return of 0.01, this gives 0.000376 +
        // 0.000006 = 0.000382.
        variance = seeded ? variance * lambda + *r * (*r * (1.0 - lambda)) : *r * *r;
        seeded = true;
        return std::sqrt(variance > 0.0 ? variance : 0.0);
    }
    uint64_t warmup() const { return 2; }

    double lambda;
    double variance = 0.0;
    bool seeded = false;
    LogReturns returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(EwmaVolatility);
