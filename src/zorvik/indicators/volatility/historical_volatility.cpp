/*
 * Measures how widely recent log returns spread around their mean, scaled to a year and to
 * percent. step turns a close into a return, pushes it into moments and stays silent until that
 * window is full. A close that yields no return leaves the window as it was.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct HistoricalVolatility {
    static constexpr Facts facts{
        .computes = "Historical volatility: the sample standard deviation of the last `period` log returns, "
                    "annualised, in percent.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "log returns in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Int, "annualization", "periods per year, at least 1; the value scales by its square root"}},
        .first = "at the (period + 1)-th positive close",
    };

    static Result<HistoricalVolatility, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        // Zero is tested before the minimum of 2 so that it gets its own error.
        if (n == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        // A sample deviation divides by n - 1, which is zero for a single return.
        if (n < 2) return Err<IndicatorError>{invalid_period("historical volatility period must be >= 2")};
        if (n > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return HistoricalVolatility{RollingMoments(static_cast<std::size_t>(n)),
                                    std::sqrt(static_cast<double>(a.n(1))), n};
    }
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        moments.push(*r);
        if (!moments.full()) return std::nullopt;
        // A deviation of 0.01 with 252 periods per year gives 0.01 * 15.875 * 100, about 15.87
        // percent.
        return moments.sample_stddev() * root_a * 100.0;
    }
    // The first close yields no return, so filling the window takes one close more than the
    // period.
    uint64_t warmup() const { return period + 1; }

    RollingMoments moments;
    double root_a;
    uint64_t period;
    LogReturns returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(HistoricalVolatility);
