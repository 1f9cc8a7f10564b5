/*
 * Relates the close's distance from the middle of the recent high-low range to the size of that
 * range. Each bar enters both extremes windows; once they are full, the distance and the range go
 * through separate pairs of EMAs with the same two periods, so both sides warm up alike. The ratio
 * is taken against half the range, which makes a close held at the top of the range read 100 and
 * one held at the bottom -100.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct Smi {
    static constexpr Facts facts{
        .computes = "Stochastic momentum index: the close's distance from the midpoint of the recent range, "
                    "double-smoothed, against half the double-smoothed range, in percent; the previous value while "
                    "the smoothed range is 0.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "lookback", "bars in the range window, at least 1"},
                   {ParamKind::Int, "first", "first EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "second", "second EMA period, 1 to MAX_PERIOD"}},
        .first = "at bar lookback + first + second - 2",
    };
    static constexpr bool fused = true;

    static Result<Smi, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        // Only the two EMA periods have an upper bound. The lookback may be huge, which is why
        // warmup adds it with sat_add.
        if (auto e = check_max({a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        auto q = static_cast<std::size_t>(a.n(0));
        return Smi{std::nullopt, WindowExtremes(q), WindowExtremes(q), EmaState(a.n(1)), EmaState(a.n(2)),
                   EmaState(a.n(1)), EmaState(a.n(2)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        highs.push(bar.high);
        lows.push(bar.low);
        if (!highs.full()) return std::nullopt;
        double hh = highs.highest();
        double ll = lows.lowest();
        // With a high of 110, a low of 100 and a close of 108, rel is 3 and range is 10.
        double rel = bar.close - overflow_safe_midpoint(hh, ll);
        double range = hh - ll;
        auto rel1 = rel_ema1.push(rel);  // each average takes only a finite value
        auto range1 = range_ema1.push(range);
        std::optional<double> rel2;
        // The second distance average advances before the range is tested, so a missing range
        // value does not cost it an input.
        if (rel1) rel2 = rel_ema2.push(*rel1);
        if (!range1) return std::nullopt;
        auto d = range_ema2.push(*range1);
        if (!d || !rel2) return std::nullopt;
        // Smoothed values of 3 and 10 give 300 / 5 = 60. If no smoothed range has been positive
        // yet, last is still empty and step returns nothing.
        if (*d > 0.0) last = (*rel2 * 100.0) / (*d * 0.5);
        return last;
    }
    // Each stage starts on the bar that completes the one before, hence the 2 taken off: 5, 3 and
    // 3 are ready at bar 9.
    uint64_t warmup() const { return sat_add(lookback, rel_ema1.period() + rel_ema2.period()) - 2; }

    std::optional<double> last;
    WindowExtremes highs;  // grow with the data, whatever the lookback
    WindowExtremes lows;
    EmaState rel_ema1;
    EmaState rel_ema2;
    EmaState range_ema1;
    EmaState range_ema2;
    uint64_t lookback;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Smi);
