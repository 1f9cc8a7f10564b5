/*
 * Compares the trend EMA and the MACD histogram with their values one step earlier and reports
 * whether both moved the same way. Each close updates both; once both have values, the pair is
 * stored for the next step. The first such pair has nothing to be compared with, so it yields no
 * result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/macd.h"

namespace zorvik::types {

struct ElderImpulse {
    static constexpr Facts facts{
        .computes = "Elder's impulse system: +1 when both the trend EMA and the MACD histogram rise, -1 when both "
                    "fall, 0 otherwise.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "trend", "trend EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "fast", "MACD fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "MACD slow EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "MACD signal EMA period, 1 to MAX_PERIOD"}},
        .first = "at close max(slow + signal - 1, trend) + 1",
    };
    static constexpr bool fused = true;

    static Result<ElderImpulse, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        if (auto e = check_nonzero({a.n(1), a.n(2), a.n(3)})) return Err<IndicatorError>{*e};
        if (a.n(1) >= a.n(2)) return Err<IndicatorError>{invalid_period("fast period must be strictly less than slow period")};
        if (auto e = check_max({a.n(1), a.n(2), a.n(3)})) return Err<IndicatorError>{*e};
        // The signal average starts on the first MACD value, so slow 26 and signal 9 give 34. With
        // trend 13 the larger is 34, and the extra step for the comparison makes the warm-up 35.
        uint64_t macd_first = a.n(2) + a.n(3) - 1;
        return ElderImpulse{SteadyEma(a.n(0)), MacdState(a.n(1), a.n(2), a.n(3)), std::nullopt, std::nullopt,
                            (macd_first > a.n(0) ? macd_first : a.n(0)) + 1};
    }
    std::optional<double> step(double close) {
        // Both are fed before the test, so the one that is ready first keeps following the closes.
        auto e = trend.push(close);
        auto m = macd.update(close);
        if (!m || !e) return std::nullopt;
        double h = m->histogram;
        // The old pair is copied out before prev is overwritten, or the step would compare the new
        // values with themselves.
        std::optional<std::pair<double, double>> before = prev;
        prev = std::pair<double, double>{*e, h};
        if (!before) return std::nullopt;
        auto [e_prev, h_prev] = *before;
        double v = 0.0;
        // Both comparisons are strict, so a tie in either gives 0. The sign of the histogram plays
        // no part: a rise from -0.2 to -0.1 with an EMA going from 50 to 51 gives +1.
        if (h < h_prev && *e < e_prev) v = -1.0;
        else if (h > h_prev && *e > e_prev) v = 1.0;
        last = v;
        return v;
    }
    uint64_t warmup() const { return warmup_; }

    SteadyEma trend;
    MacdState macd;
    std::optional<std::pair<double, double>> prev;  // trend and histogram of the last full step
    std::optional<double> last;
    uint64_t warmup_;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ElderImpulse);
