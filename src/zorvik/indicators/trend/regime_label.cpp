/*
 * Turns closes into log returns, returns into a rolling volatility, and ranks each volatility
 * within a window of recent values that includes itself. The two windows fill one after the other:
 * `vols` receives nothing until `returns` is full, and step reports nothing until both are.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/shifted_moments.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct RegimeLabel {
    static constexpr Facts facts{
        .computes = "Regime label: the volatility of the last `vol_period` log returns against the quartiles of its "
                    "own last `lookback` values: -1.0 below the lower quartile, +1.0 above the upper one, else 0.0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "vol_period", "log returns per volatility, 2 to MAX_PERIOD"},
                   {ParamKind::Int, "lookback", "volatilities ranked, 2 to MAX_PERIOD"}},
        .first = "at the (vol_period + lookback)-th positive close",
    };

    static Result<RegimeLabel, IndicatorError> create(const Args& a) {
        uint64_t vol_period = a.n(0), lookback = a.n(1);
        // Sample variance divides by the count less one, so a single return would have none.
        if (vol_period < 2) return Err<IndicatorError>{invalid_period("regime label needs vol_period >= 2")};
        if (vol_period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (lookback < 2) return Err<IndicatorError>{invalid_period("regime label needs lookback >= 2")};
        if (lookback > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return RegimeLabel{ShiftedMoments(static_cast<std::size_t>(vol_period)),
                           SortedWindow(static_cast<std::size_t>(lookback)), vol_period, lookback};
    }
    // A zero or negative close is refused like a non-finite one: no return
    // is formed across it.
    std::optional<double> step(double close) {
        // The negated test refuses NaN too. State stays untouched: after closes 100, 0, 110 the
        // next return is log(110 / 100).
        if (!(close > 0.0)) return std::nullopt;
        if (!prev_close) {
            prev_close = close;
            return std::nullopt;
        }
        double r = std::log(close / *prev_close);
        prev_close = close;
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        double variance = returns.sample_variance_unclamped();
        // Rounding can leave a tiny negative variance, whose square root would be NaN; the
        // equality test also turns -0.0 into 0.0.
        if (variance < 0.0 || variance == 0.0) variance = 0.0;
        double vol = std::sqrt(variance);
        vols.push(vol);
        if (!vols.full()) return std::nullopt;
        // Both comparisons are strict, so a volatility equal to a quartile is labelled 0.0.
        if (vol < vols.quantile(0.25)) return -1.0;
        if (vol > vols.quantile(0.75)) return 1.0;
        return 0.0;
    }
    // With vol_period 20 and lookback 100, the first volatility comes at close 21 and the
    // hundredth, with the first label, at close 120.
    uint64_t warmup() const { return vol_period + lookback; }

    ShiftedMoments returns;
    SortedWindow vols;
    uint64_t vol_period;
    uint64_t lookback;
    std::optional<double> prev_close = std::nullopt;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RegimeLabel);
