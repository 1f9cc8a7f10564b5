/*
 * Wraps a MACD state that can be fed one close at a time or a whole array. Both routes advance the
 * same state and publish through the same three outputs, so a batch carries on from where single
 * steps stopped.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/macd.h"

namespace zorvik::types {

struct MacdIndicator {
    static constexpr Facts facts{
        .computes = "Moving average convergence divergence: the fast EMA of the close minus the slow one, its "
                    "signal EMA and their difference.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal EMA period over the MACD line, 1 to MAX_PERIOD"}},
        .outputs = {"macd", "signal", "histogram"},
        .first = "at close slow + signal - 1",
        .alias = "Macd",
    };
    static constexpr bool fused = true;
    static constexpr bool chained = true;

    static Result<MacdIndicator, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        // This runs before the upper limit check, so a fast period not below slow is reported
        // first.
        if (a.n(0) >= a.n(1)) return Err<IndicatorError>{invalid_period("fast period must be strictly less than slow period")};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        // Periods 12, 26 and 9 give 34: the line starts at close 26 and the signal needs 8 more.
        return MacdIndicator{MacdState(a.n(0), a.n(1), a.n(2)), a.n(1) + a.n(2) - 1};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        auto m = macd.update(close);
        if (!m) return std::nullopt;
        return m->publish(out);
    }
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Outs<3>& out, Each&& each) {
        macd.update_finite(closes, n, [&](std::size_t i, const std::optional<MacdLine>& m) {
            // The same out serves every position, so each has to use its values before the next
            // line is published. The explicit optional lets both arms of the conditional share a
            // type.
            each(i, m ? std::optional<double>(m->publish(out)) : std::nullopt);
        });
    }
    uint64_t warmup() const { return warmup_; }

    MacdState macd;
    uint64_t warmup_;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MacdIndicator);
