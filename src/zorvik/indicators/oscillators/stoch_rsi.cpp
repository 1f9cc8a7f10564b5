/*
 * Feeds closes to an RSI and reports where its newest value lies between the lowest and highest of
 * the last `window` values. Closes that yield no RSI value leave the window untouched, so it
 * starts to fill only after the RSI has warmed up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/rsi.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct StochRsi {
    static constexpr Facts facts{
        .computes = "Stochastic of the RSI: where the RSI stands within its range over the last `window` RSI "
                    "values, in percent; 50.0 for a flat range.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "RSI period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "window", "RSI values in the stochastic window, at least 1"}},
        .first = "at close period + window",
    };
    static constexpr bool fused = true;

    static Result<StochRsi, IndicatorError> create(const Args& a) {
        // Zero is refused for both arguments here; any further limit on the period is left to
        // RsiState::create. The window has no upper bound, so warmup uses sat_add.
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        ZV_TRY(RsiState rsi, RsiState::create(a.n(0)));
        return StochRsi{rsi, std::nullopt, WindowExtremes(static_cast<std::size_t>(a.n(1))), a.n(1)};
    }
    std::optional<double> step(double close) {
        auto r = rsi.step(close);
        if (!r) return std::nullopt;
        // The new value goes in before the extremes are read, which keeps it between lo and hi.
        window.push(*r);
        if (!window.full()) return std::nullopt;
        double hi = window.highest();
        double lo = window.lowest();
        // An RSI of 70 in a window from 40 to 80 gives 30 * 100 / 40 = 75. The flat case avoids 0
        // / 0.
        last = hi - lo == 0.0 ? 50.0 : ((*r - lo) * 100.0) / (hi - lo);
        return last;
    }
    // The RSI first appears at close period + 1 and the window needs window - 1 more: 14 and 14
    // give 28.
    uint64_t warmup() const { return sat_add(rsi.period(), window_length); }

    RsiState rsi;
    std::optional<double> last;
    WindowExtremes window;  // grows with the data, whatever the window length
    uint64_t window_length;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StochRsi);
