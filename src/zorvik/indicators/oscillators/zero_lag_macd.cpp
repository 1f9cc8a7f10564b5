/*
 * Subtracts a slow zero-lag average of the close from a fast one and smooths the difference with a
 * third, then publishes the difference, its signal and the gap between them. The signal average
 * sees nothing until both others have values.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/macd.h"
#include "zorvik/steps/zlema.h"

namespace zorvik::types {

struct ZeroLagMacd {
    static constexpr Facts facts{
        .computes = "MACD over zero-lag EMAs: the fast minus the slow zero-lag average of the close, with a "
                    "zero-lag signal average of that line.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast zero-lag EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow zero-lag EMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal zero-lag EMA period, 1 to MAX_PERIOD"}},
        .outputs = {"macd", "signal", "histogram"},
        .first = "at close slow + (slow - 1) / 2 + signal + (signal - 1) / 2 - 1",
    };
    static constexpr bool fused = true;

    static Result<ZeroLagMacd, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        // Tested before the maximum, so fast 30 with slow 20 reports the ordering error even if
        // signal is too large.
        if (a.n(0) >= a.n(1)) return Err<IndicatorError>{invalid_period("ZeroLagMACD fast period must be strictly less than slow")};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        return ZeroLagMacd{SteadyZlema(a.n(0)), SteadyZlema(a.n(1)), SteadyZlema(a.n(2))};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        // Both averages take the close before either result is tested; an early return between
        // them would make slow miss closes.
        auto f = fast.update(close);
        auto s = slow.update(close);
        if (!f || !s) return std::nullopt;
        double macd = *f - *s;
        auto sig = signal.update(macd);
        if (!sig) return std::nullopt;
        return MacdLine{macd, *sig, macd - *sig}.publish(out);
    }
    // The close that completes slow also gives signal its first input, hence the 1: slow 26 and
    // signal 9 give 38 + 13 - 1 = 50.
    uint64_t warmup() const { return sat_add(slow.warmup(), signal.warmup()) - 1; }

    SteadyZlema fast;
    SteadyZlema slow;
    SteadyZlema signal;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ZeroLagMacd);
