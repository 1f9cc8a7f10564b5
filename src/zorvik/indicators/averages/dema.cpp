/*
 * Chains two EMAs of one period, the second fed by the values of the first, and takes twice the
 * first less the second.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Dema {
    static constexpr Facts facts{
        .computes = "Double exponential moving average: 2 * e1 - e2 with e2 the EMA of e1.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "period of both EMAs, 1 to MAX_PERIOD"}},
        .first = "at close 2 * period - 1",
    };
    static constexpr bool fused = true;

    static Result<Dema, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Dema{a.n(0), EmaState(a.n(0)), EmaState(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto v1 = e1.push(close);
        if (!v1) return std::nullopt;
        // e2 counts only values that e1 has produced, so the two warmups follow one another.
        auto v2 = e2.push(*v1);
        if (!v2) return std::nullopt;
        return (*v1 + *v1) - *v2;
    }
    // For period 3, e1 starts at close 3 and e2 needs closes 3, 4 and 5.
    uint64_t warmup() const { return 2 * period - 1; }

    uint64_t period;
    EmaState e1;
    EmaState e2;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Dema);
