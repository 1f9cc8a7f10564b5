/*
 * Smooths an RSI, then averages the absolute change of that line twice to size a band around it. A
 * long and a short band trail the line, and the trend decides which one is published. Each stage
 * is fed only when the one before it has a value, so the order of the early returns sets the
 * warm-up.
 */
#include <cmath>
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"
#include "zorvik/steps/rsi.h"

namespace zorvik::types {

struct Qqe {
    static constexpr Facts facts{
        .computes = "Quantitative qualitative estimation: a smoothed RSI with a trailing line set a multiple of its "
                    "smoothed absolute change away.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "RSI period, 1 to MAX_PERIOD / 2"},
                   {ParamKind::Int, "smoothing", "EMA period over the RSI, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "factor", "band width in smoothed RSI changes, > 0"}},
        .outputs = {"rsi_ma", "trailing_line"},
        .first = "at close 5 period + smoothing - 3",
    };
    static constexpr bool fused = true;

    static Result<Qqe, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        if (!(a.f(2) > 0.0)) return Err<IndicatorError>{invalid_period("QQE factor must be a finite positive value")};
        ZV_TRY(RsiState rsi, RsiState::create(a.n(0)));
        // An EMA of 2p - 1 steps has the factor 2 / (2p) = 1 / p, so period 14 gives 27 steps and
        // 1 / 14. The nonzero check above keeps the unsigned subtraction from wrapping.
        uint64_t move_period = 2 * a.n(0) - 1;
        if (auto e = check_max({a.n(1), move_period})) return Err<IndicatorError>{*e};
        Qqe t;
        t.rsi = rsi;
        t.rsi_ema = SteadyEma(a.n(1));
        t.move_ema = EmaState(move_period);
        t.move_smooth = EmaState(move_period);
        t.factor = a.f(2);
        return t;
    }
    std::optional<double> step(double close, Outs<2>& out) {
        auto r = rsi.step(close);
        if (!r) return std::nullopt;
        auto ma = rsi_ema.push(*r);  // takes only a finite RSI
        if (!ma) return std::nullopt;
        double rsi_ma = *ma;
        // The first smoothed value has no predecessor, so it is only stored and no change is
        // pushed.
        if (!prev_rsi_ma) {
            prev_rsi_ma = rsi_ma;
            return std::nullopt;
        }
        double prev = *prev_rsi_ma;
        prev_rsi_ma = rsi_ma;
        auto move = move_ema.push(std::fabs(rsi_ma - prev));  // takes only a finite change
        if (!move) return std::nullopt;
        auto smooth = move_smooth.push(*move);
        if (!smooth) return std::nullopt;
        double band = *smooth * factor;
        double lower = rsi_ma - band;
        double upper = rsi_ma + band;
        double line;
        if (!bands_set) {
            long_band = lower;
            short_band = upper;
            trend = 1;
            bands_set = true;
            line = long_band;
        } else {
            double l = long_band;
            double s = short_band;
            // While this and the previous value lie above the long band, the band can only rise;
            // otherwise it restarts at lower. From 40, a lower of 45 lifts it to 45, and a
            // following lower of 42 leaves it there. The short band mirrors this downwards.
            long_band = rsi_ma > l && prev > l ? std::max(l, lower) : lower;
            short_band = rsi_ma < s && prev < s ? std::min(s, upper) : upper;
            // Crossings are tested against l and s, the bands of the previous step, because the
            // fields were just overwritten. Without a crossing the trend stays.
            if (prev <= s && rsi_ma > s) trend = 1;
            else if (prev >= l && rsi_ma < l) trend = -1;
            line = trend == 1 ? long_band : short_band;
        }
        out.set<0>(rsi_ma);
        out.set<1>(line);
        return rsi_ma;
    }
    // Period 14 and smoothing 5 give 72: RSI at close 15, its average at 19, the first change at
    // 20, and the two 27-step averages at 46 and 72.
    uint64_t warmup() const { return 5 * rsi.period() + rsi_ema.period() - 3; }

    RsiState rsi;
    std::optional<double> prev_rsi_ma;
    bool bands_set = false;
    double long_band = 0.0;
    double short_band = 0.0;
    int8_t trend = 1;
    SteadyEma rsi_ema;
    EmaState move_ema;   // alpha 1 / period
    EmaState move_smooth;
    double factor = 1.0;

    template <class V>
    void zv_fields(V& v) {
        v(rsi, prev_rsi_ma, bands_set, long_band, short_band, trend, rsi_ema, move_ema, move_smooth);
        v.same(factor);
        // step treats any trend but 1 as short, so only the two values it assigns are accepted.
        v.check(trend == 1 || trend == -1, "a trend other than +1 or -1");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Qqe);
