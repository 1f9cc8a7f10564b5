/*
 * Runs a fast and a slow EMA side by side over the closes and returns their gap as a percentage of
 * the slow one. Both are pushed before either is tested, so neither misses a close while the other
 * warms up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Ppo {
    static constexpr Facts facts{
        .computes = "Percentage price oscillator: the gap between the fast and the slow EMA of the close in percent "
                    "of the slow one; 0.0 when the slow EMA is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, 1 to MAX_PERIOD"}},
        .first = "at close slow",
    };
    static constexpr bool fused = true;

    static Result<Ppo, IndicatorError> create(const Args& a) {
        if (auto e = check_fast_slow(a.n(0), a.n(1), "PPO fast period must be < slow period"))
            return Err<IndicatorError>{*e};
        return Ppo{std::nullopt, SteadyEma(a.n(0)), SteadyEma(a.n(1))};
    }
    std::optional<double> step(double close) {
        auto f = fast.push(close);
        auto s = slow.push(close);
        if (!f || !s) return std::nullopt;
        // A fast average of 102 and a slow one of 100 give 2.
        last = *s == 0.0 ? 0.0 : ((*f - *s) * 100.0) / *s;
        return last;
    }
    // The slow period decides alone because create requires fast to be shorter.
    uint64_t warmup() const { return slow.period(); }

    std::optional<double> last;
    SteadyEma fast;
    SteadyEma slow;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Ppo);
