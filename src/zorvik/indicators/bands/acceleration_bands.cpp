/*
 * Builds a channel by widening each bar's high and low in proportion to the bar's own relative
 * range and only then averaging them. Three running averages of one period take the widened high,
 * the close and the widened low on every step, so they fill on the same bar and are published
 * together.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct AccelerationBands {
    static constexpr Facts facts{
        .computes = "Acceleration bands: simple averages of highs and lows widened by the bar's relative range, "
                    "around the close's simple average.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "factor", "widening per unit of relative range, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AccelerationBands, IndicatorError> create(const Args& a) {
        // The negated test refuses NaN as well as zero and negative factors.
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        return AccelerationBands{s, s, s, a.f(1)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        double s = b.high + b.low;
        double r = s == 0.0 ? 0.0 : (b.high - b.low) / s;
        // With high 110, low 90 and factor 2, r is 20 / 200 = 0.1, so 110 * 1.2 = 132 and 90 * 0.8
        // = 72 enter the averages.
        double wide_high = b.high * std::fma(factor, r, 1.0);
        double wide_low = b.low * std::fma(-factor, r, 1.0);
        auto upper = highs.update(wide_high);
        auto middle = closes.update(b.close);
        auto lower = lows.update(wide_low);
        if (!upper || !middle || !lower) return std::nullopt;
        return publish_channel(out, {*upper, *middle, *lower});
    }
    uint64_t warmup() const { return closes.warmup(); }

    SmaState highs;
    SmaState closes;
    SmaState lows;
    double factor;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AccelerationBands);
