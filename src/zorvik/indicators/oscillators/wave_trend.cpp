/*
 * Each bar's (high + low + close) / 3 feeds an EMA, and the gap between the two is divided by a
 * scaled EMA of absolute gaps. A further EMA smooths that index into wt1, and a simple average of
 * wt1 gives wt2. A stage receives input only once the stage before it yields a value, so the
 * warm-ups add up and step returns nothing until the last stage is ready.
 */
#include <cmath>
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct WaveTrend {
    static constexpr Facts facts{
        .computes = "WaveTrend: an EMA of the typical price's channel index (its distance from its EMA in units of "
                    "0.015 average deviations), with a simple-average signal.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "channel", "EMA period of the typical price and its deviation, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "average", "EMA period of the channel index, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "SMA period of wt2, 1 to MAX_PERIOD"}},
        .outputs = {"wt1", "wt2"},
        .first = "at bar 2 channel + average + signal - 3",
    };
    static constexpr bool fused = true;

    static Result<WaveTrend, IndicatorError> create(const Args& a) {
        // A zero in any period is reported before a period above the maximum.
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        return WaveTrend{EmaState(a.n(0)), EmaState(a.n(0)), EmaState(a.n(1)), SmaState(a.n(2))};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        double ap = ((bar.high + bar.low) + bar.close) / 3.0;
        auto esa = esa_ema.push(ap);  // takes only a finite price
        if (!esa) return std::nullopt;
        double gap = ap - *esa;
        auto d = dev_ema.push(std::fabs(gap));  // takes only a finite gap
        if (!d) return std::nullopt;
        // The floor grows with the price level and stays at 16 * kEps or more, so a deviation that
        // is only rounding noise gives an index of 0 instead of a huge quotient.
        double threshold = (std::max(std::fabs(*esa), 1.0) * 16.0) * kEps;
        double ci = *d > threshold ? gap / (0.015 * *d) : 0.0;
        auto wt1 = tci_ema.push(ci);  // takes only a finite index
        if (!wt1) return std::nullopt;
        auto wt2 = wt2_sma.update(*wt1);
        if (!wt2) return std::nullopt;
        out.set<0>(*wt1);
        out.set<1>(*wt2);
        return *wt1;
    }
    // Each of the three hand-overs between stages shares one bar, hence the 3: periods 10, 21 and
    // 4 give 20 + 21 + 4 - 3 = 42.
    uint64_t warmup() const { return 2 * esa_ema.period() + tci_ema.period() + wt2_sma.period() - 3; }

    EmaState esa_ema;
    EmaState dev_ema;
    EmaState tci_ema;
    SmaState wt2_sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(WaveTrend);
