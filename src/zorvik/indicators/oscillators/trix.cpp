/*
 * Chains three EMAs of equal period and reports the percentage change between consecutive outputs
 * of the last one. A stage is fed only when the one before it has a value, so the warm-ups add up,
 * and one further close is needed to have a previous output to compare with.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Trix {
    static constexpr Facts facts{
        .computes = "TRIX: the one-step rate of change, in percent, of a triple exponential average of the close; "
                    "0.0 when the previous triple average is 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "period of each EMA, 1 to MAX_PERIOD"}},
        .first = "at close 3 period - 1",
    };
    static constexpr bool fused = true;

    static Result<Trix, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Trix{std::nullopt, SteadyEma(a.n(0)), SteadyEma(a.n(0)), SteadyEma(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto e1 = ema1.push(close);
        if (!e1) return std::nullopt;
        auto e2 = ema2.push(*e1);  // each stage takes only a finite value
        if (!e2) return std::nullopt;
        auto e3 = ema3.push(*e2);
        if (!e3) return std::nullopt;
        // The old value is copied before it is overwritten, even on the step that returns nothing.
        std::optional<double> p = prev_triple;
        prev_triple = e3;
        if (!p) return std::nullopt;
        // A move from 200 to 201 gives 0.5.
        return *p == 0.0 ? 0.0 : ((*e3 - *p) * 100.0) / *p;
    }
    // With period 5 the third average starts at close 13 and the first change follows at 14.
    uint64_t warmup() const { return 3 * ema1.period() - 1; }

    std::optional<double> prev_triple;
    SteadyEma ema1;
    SteadyEma ema2;
    SteadyEma ema3;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Trix);
