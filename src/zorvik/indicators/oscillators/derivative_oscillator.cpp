/*
 * Runs the close through a chain of an RSI, two EMAs and a simple average, and returns the gap
 * between the second EMA and that average. Each stage is fed only when the one before it has
 * produced a value, so the warm-ups add up. The order of the calls in step is therefore fixed.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/rsi.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct DerivativeOscillator {
    static constexpr Facts facts{
        .computes = "Derivative oscillator: the RSI smoothed by two EMAs, minus a simple average of that smoothed "
                    "line.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "rsi", "RSI period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "ema1", "first EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "ema2", "second EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal SMA period, 1 to MAX_PERIOD"}},
        .first = "at close rsi + ema1 + ema2 + signal - 2",
    };
    static constexpr bool fused = true;

    static Result<DerivativeOscillator, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2), a.n(3)})) return Err<IndicatorError>{*e};
        ZV_TRY(RsiState rsi, RsiState::create(a.n(0)));
        // RsiState::create checks its own period, but the other three stages are built by plain
        // constructors and need their limits tested here.
        if (auto e = check_max({a.n(1), a.n(2), a.n(3)})) return Err<IndicatorError>{*e};
        return DerivativeOscillator{rsi, EmaState(a.n(1)), EmaState(a.n(2)), SmaState(a.n(3)),
                                    a.n(0) + a.n(1) + a.n(2) + a.n(3) - 2};
    }
    std::optional<double> step(double close) {
        auto r = rsi.step(close);
        if (!r) return std::nullopt;
        auto x = ema1.push(*r);  // each stage takes only a finite value
        if (!x) return std::nullopt;
        auto y = ema2.push(*x);
        if (!y) return std::nullopt;
        auto s = signal.update(*y);
        if (!s) return std::nullopt;
        return *y - *s;
    }
    uint64_t warmup() const { return warmup_; }

    RsiState rsi;
    EmaState ema1;
    EmaState ema2;
    SmaState signal;
    uint64_t warmup_;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DerivativeOscillator);
