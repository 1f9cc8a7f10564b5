/*
 * Squares the change of the close over `period` steps, compares it with an EMA of such squares and
 * maps the ratio through an exponential into 0 to 1. A second EMA smooths that value before it is
 * scaled to percent. Large moves relative to the recent average push the result towards 100.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/lookback.h"

namespace zorvik::types {

struct WavePm {
    static constexpr Facts facts{
        .computes = "Whistler wave PM: 1 - exp(-v / 2 var) for the squared change v over `period` closes against "
                    "its average var, smoothed and in percent.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "lookback and variance EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "smoothing", "EMA period of the result, 1 to MAX_PERIOD"}},
        .first = "at close 2 period + smoothing - 1",
    };
    static constexpr bool fused = true;

    static Result<WavePm, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        return WavePm{Lookback(a.n(0)), EmaState(a.n(0)), EmaState(a.n(1))};
    }
    std::optional<double> step(double close) {
        auto old = closes.push(close);
        if (!old) return std::nullopt;
        double d = close - *old;
        double v = d * d;
        auto var = variance.push(v);  // takes only a finite square
        if (!var) return std::nullopt;
        // The average already includes v. When v equals it, w is 1 - exp(-0.5), about 0.39. A zero
        // average means no movement and gives 0 instead of 0 / 0.
        double w = *var > 0.0 ? 1.0 - std::exp(-v / (*var + *var)) : 0.0;
        auto s = smooth.push(w);
        if (!s) return std::nullopt;
        return *s * 100.0;
    }
    // With 10 and 5, the first change comes at close 11, the average at 20 and the result at 24.
    uint64_t warmup() const { return 2 * closes.lookback() + smooth.period() - 1; }

    Lookback closes;
    EmaState variance;
    EmaState smooth;
};

}  // namespace zorvik::types

ZORVIK_TYPE(WavePm);
