/*
 * Measures how unsteady volatility itself is, by chaining two rolling windows. Each close becomes
 * a log return that enters returns; once that window is full, its deviation enters vols, and the
 * deviation of vols is the result. A close that yields no return moves neither window.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct VolatilityOfVolatility {
    static constexpr Facts facts{
        .computes = "Volatility of volatility: the sample standard deviation of the last `lookback` rolling "
                    "volatilities (each the sample standard deviation of the last `vol_window` log returns).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "vol_window", "log returns per rolling volatility, at least 2"},
                   {ParamKind::Int, "lookback",
                    "rolling volatilities in the second window, at least 2; vol_window + lookback below 2^64 (no "
                    "MAX_PERIOD bound: the windows grow with the data)"}},
        .first = "at the (vol_window + lookback)-th positive close",
    };

    // Neither window has a fixed upper bound (both grow with the data); only
    // a warm-up beyond the integer range is refused.
    static Result<VolatilityOfVolatility, IndicatorError> create(const Args& a) {
        uint64_t w = a.n(0), v = a.n(1);
        if (w == 0 || v == 0) return Err<IndicatorError>{zero_period()};
        // Both stages take a sample deviation, which needs at least two values.
        if (w < 2 || v < 2) return Err<IndicatorError>{invalid_period("vol-of-vol windows must both be >= 2")};
        // Subtracting from the maximum avoids the wraparound that testing w + v directly would
        // suffer.
        if (w > UINT64_MAX - v) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return VolatilityOfVolatility{RollingMoments(static_cast<std::size_t>(w)),
                                      RollingMoments(static_cast<std::size_t>(v)), w + v};
    }
    std::optional<double> step(double close) {
        auto r = log_returns.take(close);
        if (!r) return std::nullopt;
        returns.push(*r);
        // Deviations of a part-filled window are kept out of vols, so its entries all cover the
        // same number of returns.
        if (!returns.full()) return std::nullopt;
        // From here on each return adds one volatility, so neighbouring entries share all but one
        // of their returns.
        vols.push(returns.sample_stddev());
        if (!vols.full()) return std::nullopt;
        return vols.sample_stddev();
    }
    // With windows of 20 and 10, the first volatility comes at close 21 and the tenth at close 30.
    uint64_t warmup() const { return first; }

    RollingMoments returns;
    RollingMoments vols;
    uint64_t first;
    LogReturns log_returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolatilityOfVolatility);
