/*
 * Turns volume into a signed force and reports the gap between a fast and a slow EMA of it. Each
 * bar first settles the trend, then the cumulative range of that trend, then the force, in that
 * order because each uses the one before. The previous bar's range and price sum are the base for
 * the next step.
 */
#include <cstdint>

#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Kvo {
    static constexpr Facts facts{
        .computes = "Klinger volume oscillator: fast EMA minus slow EMA of the volume force, volume scaled by the "
                    "bar's range against the cumulative measurement of the current trend of high + low + close.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "fast", "fast EMA period, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, above fast, at most MAX_PERIOD"}},
        .first = "at bar slow + 1",
    };
    static constexpr bool fused = true;

    static Result<Kvo, IndicatorError> create(const Args& a) {
        uint64_t fast = a.n(0), slow = a.n(1);
        if (auto e = check_fast_slow(fast, slow, "KVO needs fast < slow")) return Err<IndicatorError>{*e};
        Kvo k;
        k.fast_ema = EmaState(fast);
        k.slow_ema = EmaState(slow);
        return k;
    }
    std::optional<double> step(const CheckedCandle& b) {
        double hlc = (b.high + b.low) + b.close;
        double dm = b.high - b.low;
        if (!prev_dm) {
            prev_dm = dm;
            prev_hlc = hlc;
            return std::nullopt;
        }
        // An unchanged price sum keeps the trend, which stays 0 until the first move.
        int8_t next_trend = hlc > prev_hlc ? int8_t{1} : hlc < prev_hlc ? int8_t{-1} : trend;
        // Grows while the trend holds; a turn, or a trend still at 0, restarts it from the last
        // two ranges. Ranges 2, 3 and 4 in one rise give 3 + 2 = 5, then 4 + 5 = 9.
        cm = (trend != 0 && next_trend == trend) ? dm + cm : dm + *prev_dm;
        trend = next_trend;
        double vf = 0.0;
        // Bars of zero range can leave cm at 0; the force is then 0.0 instead of a NaN from 0/0.
        if (cm != 0.0) {
            double q = dm / cm - 1.0;
            q = q + q;
            // With dm 4, cm 9 and volume 90 in a rise, q is -1.111 after doubling and the force is
            // 100 * 100 = 10000.
            vf = ((std::fabs(q) * b.volume) * static_cast<double>(trend)) * 100.0;
        }
        prev_dm = dm;
        prev_hlc = hlc;
        // A non-finite force skips both averages alike, so they stay in step; the bar is already
        // stored as the next base.
        if (!std::isfinite(vf)) return std::nullopt;
        fast_ema.push(vf);
        slow_ema.push(vf);
        if (!slow_ema.seeded()) return std::nullopt;
        return fast_ema.value() - slow_ema.value();
    }
    uint64_t warmup() const { return slow_ema.period() + 1; }

    std::optional<double> prev_dm{};
    EmaState fast_ema{};
    EmaState slow_ema{};
    double prev_hlc = 0.0;
    double cm = 0.0;
    int8_t trend = 0;

    template <class V>
    void zv_fields(V& v) {
        v(prev_dm, fast_ema, slow_ema, prev_hlc, cm, trend);
        v.check(trend >= -1 && trend <= 1, "a trend other than -1, 0 or +1");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kvo);
