/*
 * Chains two EMAs of one period and pushes the first away from the second by a volume factor. The
 * second EMA is fed only once the first has a value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct GeneralizedDema {
    static constexpr Facts facts{
        .computes = "Generalized DEMA: e1 * (a + 1) - e2 * a with volume factor a.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "period of both EMAs, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "a", "volume factor, 0 to 1"}},
        .first = "at close 2 * period - 1",
    };
    static constexpr bool fused = true;

    static Result<GeneralizedDema, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        double v = a.f(1);
        // The test is written as a negated range so that NaN, which fails both comparisons, is
        // refused too.
        if (!(v >= 0.0 && v <= 1.0))
            return Err<IndicatorError>{invalid_period("GD volume factor must be a finite value in [0.0, 1.0]")};
        return GeneralizedDema{a.n(0), v, EmaState(a.n(0)), EmaState(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto v1 = e1.push(close);
        if (!v1) return std::nullopt;
        auto v2 = e2.push(*v1);
        if (!v2) return std::nullopt;
        // Factor 0 gives e1 alone and factor 1 gives 2 * e1 - e2. With 0.5, e1 = 10 and e2 = 8
        // give 15 - 4 = 11.
        return *v1 * (factor + 1.0) - *v2 * factor;
    }
    uint64_t warmup() const { return 2 * period - 1; }

    uint64_t period;
    double factor;
    EmaState e1;
    EmaState e2;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GeneralizedDema);
