/*
 * Runs a half-period and a full-period EMA side by side on the input, then smooths twice the half
 * less the full with a third EMA. The third starts only once both others give values.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Ehma {
    static constexpr Facts facts{
        .computes = "Exponential Hull moving average: EMA(root) of 2 * EMA(half) - EMA(period).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "full EMA period; half period / 2, root round(sqrt(period)); 1 to MAX_PERIOD"}},
        .first = "at close period + root - 1",
    };
    static constexpr bool fused = true;

    static Result<Ehma, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        // period <= MAX_PERIOD, so the root is at most 4096.
        auto root = std::max<uint64_t>(1, static_cast<uint64_t>(std::round(std::sqrt(static_cast<double>(n)))));
        // The lower bound of 1 matters for period 1, where n / 2 is 0.
        return Ehma{n, root, EmaState(std::max<uint64_t>(1, n / 2)), EmaState(n), EmaState(root)};
    }
    std::optional<double> step(double x) {
        auto h = half_ema.push(x);
        auto f = full_ema.push(x);
        if (!h || !f) return std::nullopt;
        double raw = (*h + *h) - *f;
        // An infinity from the doubling would stay in the recursion of root_ema, so it is not
        // pushed.
        if (!std::isfinite(raw)) return std::nullopt;
        return root_ema.push(raw);
    }
    // Period 10 has root 3, so the first value comes at input 12.
    uint64_t warmup() const { return period + root - 1; }

    uint64_t period;
    uint64_t root;
    EmaState half_ema;
    EmaState full_ema;
    EmaState root_ema;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Ehma);
