/*
 * Places each close within the high-low range of the last bars as a percentage, then smooths that
 * raw value twice in a chain. The two windows fill together, the first EMA starts once they are
 * full, and the second starts once the first returns a value. Both lines are published together or
 * not at all.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct KasePermissionStochastic {
    static constexpr Facts facts{
        .computes = "Kase permission stochastic: a raw stochastic of the last `period` bars smoothed by an EMA "
                    "(fast) and that by another (slow).",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "smoothing", "EMA period of both lines, 1 to MAX_PERIOD"}},
        .outputs = {"fast", "slow"},
        .first = "at bar period + 2 smoothing - 2",
    };
    static constexpr bool fused = true;

    static Result<KasePermissionStochastic, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        auto p = static_cast<std::size_t>(a.n(0));
        return KasePermissionStochastic{MonotonicWindow<GreaterKeepsOldest>(p), MonotonicWindow<LessKeepsOldest>(p),
                                        SteadyEma(a.n(1)), SteadyEma(a.n(1)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        highs.push(bar.high);
        lows.push(bar.low);
        if (!highs.full()) return std::nullopt;
        double hh = highs.value();
        double ll = lows.value();
        // A window without range gives the midpoint and avoids a division by 0. With a highest
        // high of 20, a lowest low of 10 and a close of 18, raw is 80.
        double raw = hh <= ll ? 50.0 : ((bar.close - ll) * 100.0) / (hh - ll);
        auto fast = fast_ema.push(raw);  // takes only a finite value
        if (!fast) return std::nullopt;
        auto slow = slow_ema.push(*fast);
        if (!slow) return std::nullopt;
        out.set<0>(*fast);
        out.set<1>(*slow);
        return *fast;
    }
    // With period 5 and smoothing 3 the raw value starts at bar 5, fast at bar 7 and slow at bar
    // 9, which is 5 + 6 - 2.
    uint64_t warmup() const { return period + 2 * fast_ema.period() - 2; }

    MonotonicWindow<GreaterKeepsOldest> highs;
    MonotonicWindow<LessKeepsOldest> lows;
    SteadyEma fast_ema;
    SteadyEma slow_ema;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(KasePermissionStochastic);
