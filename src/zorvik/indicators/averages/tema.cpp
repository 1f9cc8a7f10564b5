/*
 * Chains three EMAs, each fed by the one before, and combines their values. step() stops at the
 * first EMA that has no value yet, so the later ones never see a placeholder.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Tema {
    static constexpr Facts facts{
        .computes = "Triple exponential moving average: 3 * e1 - 3 * e2 + e3 over a chain of three EMAs.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "period of the three EMAs, 1 to MAX_PERIOD"}},
        .first = "at close 3 * period - 2",
    };
    static constexpr bool fused = true;

    static Result<Tema, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return Tema{n, EmaState(n), EmaState(n), EmaState(n)};
    }
    std::optional<double> step(double close) {
        auto v1 = e1.push(close);
        if (!v1) return std::nullopt;
        auto v2 = e2.push(*v1);
        if (!v2) return std::nullopt;
        auto v3 = e3.push(*v2);
        if (!v3) return std::nullopt;
        // The factors 3, -3 and 1 sum to 1, so a constant series keeps its level.
        return (*v1 * 3.0 - *v2 * 3.0) + *v3;
    }
    // Each stage waits for period values and shares one close with the next: period 3 starts them
    // at closes 3, 5 and 7.
    uint64_t warmup() const { return 3 * period - 2; }

    uint64_t period;
    EmaState e1;
    EmaState e2;
    EmaState e3;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Tema);
