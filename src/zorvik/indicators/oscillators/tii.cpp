/*
 * Splits each close's deviation from its simple average into a positive and a negative part, sums
 * both over the last `window` deviations and reports the positive part's share of the total. The
 * average must be ready before any deviation is recorded, so the two warm-ups follow one another.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/sma.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct Tii {
    static constexpr Facts facts{
        .computes = "Trend intensity index: the share, in percent, of the positive deviations of the close from its "
                    "simple average among the last `window` deviations; 50.0 when the window holds no deviation.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "SMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "window", "deviations summed, at least 1"}},
        .first = "at close period + window - 1",
    };

    static Result<Tii, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        // Only the average's period has an upper bound; the deviation window merely has to be
        // non-zero.
        if (auto e = check_max({a.n(0)})) return Err<IndicatorError>{*e};
        auto m = static_cast<std::size_t>(a.n(1));
        return Tii{std::nullopt, CountedSum(m), CountedSum(m), SmaState(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto ma = sma.update(close);
        if (!ma) return std::nullopt;
        double d = close - *ma;
        // One of the two values is always 0, but both are pushed, so the sums cover the same
        // closes and pos.full() speaks for neg as well.
        pos.push(d > 0.0 ? d : 0.0);
        neg.push(d < 0.0 ? -d : 0.0);
        if (!pos.full()) return std::nullopt;
        double p = pos.sum();
        double total = p + neg.sum();
        double v = 50.0;
        if (total > 0.0) {
            // Sums of 3 and 1 give 300 / 4 = 75. The clamp below absorbs rounding at either end.
            v = (p * 100.0) / total;
            if (v < 0.0) v = 0.0;
            if (v > 100.0) v = 100.0;
        }
        last = v;
        return v;
    }
    // Period 60 and window 30 are ready at close 89, since the first average already supplies a
    // deviation.
    uint64_t warmup() const { return sat_add(sma.period(), pos.length()) - 1; }

    std::optional<double> last;
    // Sums of the positive deviations and of the magnitudes of the negative
    // ones; a side with no deviation in the window sums to exactly 0.
    CountedSum pos;
    CountedSum neg;
    SmaState sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tii);
