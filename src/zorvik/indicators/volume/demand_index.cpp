// Windows of zero volume or zero range read as exactly 0.0 averages (and repeat
// the last value), never as the residue of values that left them.
#include <algorithm>
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct DemandIndex {
    static constexpr Facts facts{
        .computes = "Demand index: buying against selling pressure, each the bar's volume over the average volume, "
                    "the weaker side damped by exp(|relative price change| x 3 x price / average two-bar range), "
                    "both smoothed and compared.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the volume and range averages, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };
    static constexpr bool fused = true;

    static Result<DemandIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        // Period 9 gives 2 / 10 = 0.2; period 1 gives 1.0, the upper end of the accepted range.
        double alpha = 2.0 / (static_cast<double>(n) + 1.0);
        if (!(alpha > 0.0 && alpha <= 1.0)) return Err<IndicatorError>{invalid_parameter("alpha must be in (0.0, 1.0]")};
        // step dereferences the result of push without a test, so both averages must yield a value
        // from their first push on.
        return DemandIndex{std::nullopt, CountedSum(n), CountedSum(n), EmaState(1, alpha), EmaState(1, alpha),
                           n, static_cast<double>(n)};
    }

    // The close counts twice: high 12, low 8 and close 11 give (20 + 22) / 4 = 10.5.
    static double pressure_price(const CheckedCandle& b) { return ((b.high + b.low) + (b.close + b.close)) * 0.25; }

    std::optional<double> step(const CheckedCandle& b) {
        // Pushed before the first-bar exit, so this window is one bar ahead of the range window
        // and is already full when that one fills.
        volume_window.push(b.volume);
        std::optional<CheckedCandle> prev = prev_bar;
        prev_bar = b;
        if (!prev) return std::nullopt;
        double hi = b.high > prev->high ? b.high : prev->high;
        double lo = b.low < prev->low ? b.low : prev->low;
        range_window.push(hi - lo);
        if (!range_window.full()) return std::nullopt;

        double avg_volume = volume_window.sum() / period_f;
        double price = pressure_price(b);
        double prev_price = pressure_price(*prev);
        double avg_range = range_window.sum() / period_f;
        // Each of these would lead to a zero divisor below. The last value is repeated (0.0 if
        // there was none) and the two averages stay untouched.
        if (avg_volume == 0.0 || price == 0.0 || prev_price == 0.0 || avg_range == 0.0) return di;

        double p = (price - prev_price) / std::min(price, prev_price);
        double vr = b.volume / avg_volume;
        double k = std::fabs(p) * ((price * 3.0) / avg_range);
        // The cap keeps the exponential finite. With price 10.5 after 10 and an average range of
        // 2, p is 0.05, k is 0.7875 and e about 2.2, so the selling side shrinks to about 45% of
        // vr. An unchanged price gives e = 1 and equal sides.
        double e = std::exp(std::min(k, 88.0));
        double bp = p > 0.0 ? vr : vr / e;
        double sp = p > 0.0 ? vr / e : vr;
        // A non-finite pressure is kept out of its average, which could not shed it again; the
        // comparison below then sees the raw value.
        if (std::isfinite(bp)) bp = *bp_ema.push(bp);
        if (std::isfinite(sp)) sp = *sp_ema.push(sp);
        // The larger side is the divisor, so with non-negative pressures it is above zero and the
        // result stays within -100 to 100.
        if (bp > sp) di = 100.0 * (1.0 - sp / bp);
        else if (bp < sp) di = (1.0 - bp / sp) * -100.0;
        else di = 0.0;
        return di;
    }
    uint64_t warmup() const { return period + 1; }

    std::optional<CheckedCandle> prev_bar{};
    CountedSum volume_window{};
    CountedSum range_window{};
    EmaState bp_ema{};
    EmaState sp_ema{};
    uint64_t period;
    double period_f;
    double di = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DemandIndex);
