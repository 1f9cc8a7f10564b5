/*
 * Feeds each close to two EMAs of different length and returns their difference once both have a
 * value. It is positive when the fast average lies above the slow one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Apo {
    static constexpr Facts facts{
        .computes = "Absolute price oscillator: the fast EMA of the close minus the slow one.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "fast", "fast EMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow EMA period, 1 to MAX_PERIOD"}},
        .first = "at close slow",
    };
    static constexpr bool fused = true;

    static Result<Apo, IndicatorError> create(const Args& a) {
        if (auto e = check_fast_slow(a.n(0), a.n(1), "APO fast period must be strictly less than slow"))
            return Err<IndicatorError>{*e};
        return Apo{SteadyEma(a.n(0)), SteadyEma(a.n(1))};
    }
    std::optional<double> step(double close) {
        // Both averages take the close before either result is tested, so neither misses one
        // during warm-up.
        auto f = fast.push(close);
        auto s = slow.push(close);
        if (!f || !s) return std::nullopt;
        return *f - *s;
    }
    // create demands fast below slow, so the slow average is the last to be ready: periods 12 and
    // 26 give 26.
    uint64_t warmup() const { return slow.period(); }

    SteadyEma fast;
    SteadyEma slow;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Apo);
