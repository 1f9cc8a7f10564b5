/*
 * Smooths the bar range with one EMA, smooths that result with a second, and sums the ratio of the
 * two over a window. Each stage is fed only when the one before it returns a value, so the
 * warm-ups add up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/ema.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct MassIndex {
    static constexpr Facts facts{
        .computes = "Mass index: the sum, over the last `window` bars, of the ratio of a single to a double "
                    "exponential average of the bar range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "window", "ratios summed, at least 1"}},
        .first = "at bar window + 2 period - 2",
    };
    static constexpr bool fused = true;

    static Result<MassIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        // Only the EMA period is capped. The window may be any nonzero length, which is why warmup
        // adds with saturation.
        if (auto e = check_max({a.n(0)})) return Err<IndicatorError>{*e};
        return MassIndex{std::nullopt, CountedSum(static_cast<std::size_t>(a.n(1)), 1.0), EmaState(a.n(0)),
                         EmaState(a.n(0))};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto e1 = range_ema1.push(bar.high - bar.low);  // each takes only a finite value
        if (!e1) return std::nullopt;
        auto e2 = range_ema2.push(*e1);
        if (!e2) return std::nullopt;
        // A double average of 0 counts as a neutral ratio of 1 instead of causing a division by 0.
        ratios.push(*e2 == 0.0 ? 1.0 : *e1 / *e2);
        if (!ratios.full()) return std::nullopt;
        last = ratios.sum();
        return last;
    }
    // Period 9 and window 25 give 41: the averages start at bars 9 and 17, and the 25th ratio
    // comes at bar 41.
    uint64_t warmup() const { return sat_add(ratios.length(), 2 * range_ema1.period()) - 2; }

    std::optional<double> last;
    // A window of ratios that are all 1 sums to exactly its length.
    CountedSum ratios;
    EmaState range_ema1;
    EmaState range_ema2;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MassIndex);
