/*
 * Forecasts volatility from closes by a GARCH(1,1) recursion whose three coefficients are fixed at
 * creation. create refuses unusable coefficients and works out the long-run variance that step
 * starts from. After that, step builds each variance from the one before it and from the squared
 * return saved by the preceding call, so closes must arrive in order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"

namespace zorvik::types {

struct Garch11 {
    static constexpr Facts facts{
        .computes = "GARCH(1,1) conditional volatility with fixed coefficients.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "omega", "constant term, > 0"},
                   {ParamKind::Float, "alpha", "weight of the previous squared return, >= 0"},
                   {ParamKind::Float, "beta", "weight of the previous variance, >= 0, alpha + beta < 1"}},
        .first = "at the second positive close",
    };

    static Result<Garch11, IndicatorError> create(const Args& a) {
        double omega = a.f(0), alpha = a.f(1), beta = a.f(2);
        // Tested first because a NaN makes each comparison below false and would pass them.
        if (!std::isfinite(omega) || !std::isfinite(alpha) || !std::isfinite(beta))
            return Err<IndicatorError>{invalid_parameter("GARCH(1,1) parameters must be finite")};
        if (omega <= 0.0) return Err<IndicatorError>{invalid_parameter("GARCH(1,1) omega must be > 0")};
        if (alpha < 0.0 || beta < 0.0)
            return Err<IndicatorError>{invalid_parameter("GARCH(1,1) alpha and beta must be >= 0")};
        if (alpha + beta >= 1.0)
            return Err<IndicatorError>{
                invalid_parameter("GARCH(1,1) requires alpha + beta < 1 (covariance stationarity)")};
        // This is the level the recursion settles at: omega 0.00001, alpha 0.1 and beta 0.8 give
        // 0.00001 / 0.1 = 0.0001.
        return Garch11{omega, alpha, beta, omega / ((1.0 - alpha) - beta)};
    }
    // The first return reports the long-run variance; each later one
    // (omega + alpha * previous r^2) + beta * variance.
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        // Uses the squared return of the preceding call, so it must run before last_sq_return is
        // overwritten; the new return only affects the next value. With the coefficients above, a
        // variance of 0.0001 and a previous return of 0.02, the result is 0.00001 + 0.00004 +
        // 0.00008 = 0.00013.
        variance = seeded ? (omega + alpha * last_sq_return) + beta * variance : long_run_variance;
        last_sq_return = *r * *r;
        seeded = true;
        return std::sqrt(variance);
    }
    uint64_t warmup() const { return 2; }

    double omega;
    double alpha;
    double beta;
    double long_run_variance;
    double variance = 0.0;
    double last_sq_return = 0.0;
    bool seeded = false;
    LogReturns returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Garch11);
