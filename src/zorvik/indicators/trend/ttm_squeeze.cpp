/*
 * Tells whether price is compressed and how it leans, one bar at a time. Rolling extremes, closes,
 * Bollinger bands, a simple average and an average true range share one period and are fed
 * together. Once the bands and both averages have values, step compares the two channels and fits
 * a line through the closes measured from a mid-line. The constructor prepares the parts of that
 * fit that depend on the period alone.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/bollinger.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/steps/sma.h"
#include "zorvik/steps/wilder.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct TtmSqueeze {
    static constexpr Facts facts{
        .computes = "TTM squeeze: 1.0 while the Bollinger bands of the closes lie inside the Keltner channel "
                    "(simple average plus and minus kc_mult average true ranges), else 0.0; the momentum is the "
                    "least-squares line through the closes' distance from the blended Donchian and average "
                    "mid-line, read at the newest bar.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in every window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "bb_mult", "Bollinger width in standard deviations, > 0"},
                   {ParamKind::Float, "kc_mult", "Keltner width in average true ranges, > 0"}},
        .outputs = {"squeeze", "momentum"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<TtmSqueeze, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (period < 2)
            return Err<IndicatorError>{invalid_period("TTM squeeze needs period >= 2 for the momentum regression")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        // Negated tests, so a NaN multiplier is refused as well.
        if (!(a.f(1) > 0.0) || !(a.f(2) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        auto len = static_cast<std::size_t>(period);
        return TtmSqueeze(len, a.f(1), a.f(2));
    }
    TtmSqueeze(std::size_t len, double bb_mult, double kc_mult_)
        : atr(len), highs(len), lows(len), closes(len), bands(len, bb_mult), sma(len), kc_mult(kc_mult_) {
        const double n = static_cast<double>(len);
        // Positions 0 to n - 1 stand for time. For n = 3, sum_x is 3, sum_x2 is 5 and denom is 5 x
        // 3 - 9 = 6. For n = 1 denom would be zero, hence the minimum period of 2.
        sum_x = ((n - 1.0) * n) * 0.5;
        const double sum_x2 = (((n - 1.0) * n) * ((n + n) - 1.0)) / 6.0;
        denom = sum_x2 * n - sum_x * sum_x;
    }

    // Every part advances on every valid bar. The regression is taken over
    // the window afresh (its mid-line moves with each bar).
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        highs.push(b.high);
        lows.push(b.low);
        closes.push(b.close);
        // All three are updated before any result is tested; returning early between them would
        // leave the parts on different bars.
        auto bb = bands.update(b.close);
        auto m = sma.update(b.close);
        auto atr_value = atr.update(b);
        if (!atr_value || !bb || !m) return std::nullopt;
        const double width = *atr_value * kc_mult;
        const double upper_kc = *m + width;
        const double lower_kc = *m - width;
        // Both bands must lie within the channel; a band that just touches its edge still counts
        // as inside.
        const double squeeze = (bb->lower >= lower_kc && bb->upper <= upper_kc) ? 1.0 : 0.0;
        const double donchian_mid = overflow_safe_midpoint(highs.value(), lows.value());
        const double base = overflow_safe_midpoint(*m, donchian_mid);
        const auto [sy, sxy] = centered_sums(closes, base);
        const double n = static_cast<double>(closes.size());
        // Distances 1, 2, 3 from the mid-line give sy 6 and sxy 8, so slope is (24 - 18) / 6 = 1,
        // intercept is (6 - 3) / 3 = 1, and the momentum at position 2 is 3.
        const double slope = (sxy * n - sy * sum_x) / denom;
        const double intercept = (sy - sum_x * slope) / n;
        out.set<0>(squeeze);
        out.set<1>((n - 1.0) * slope + intercept);
        return squeeze;
    }
    uint64_t warmup() const { return sma.warmup(); }

    AtrState atr;
    MonotonicWindow<GreaterKeepsOldest> highs;
    MonotonicWindow<LessKeepsOldest> lows;
    Ring<double> closes;
    BollingerCore bands;
    SmaState sma;
    double kc_mult;
    double sum_x = 0.0;
    double denom = 0.0;

    ZV_FIELDS(atr, highs, lows, closes, bands, sma, kc_mult, sum_x, denom)
};

}  // namespace zorvik::types

ZORVIK_TYPE(TtmSqueeze);
