/*
 * Averages a window of closes with sine-shaped weights that are largest in the middle. create()
 * fixes the denominator as period + 1, and step() divides the weighted sum by the sum of the
 * weights.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/windows/weighted_window.h"

namespace zorvik::types {

struct SineWeightedMa {
    static constexpr Facts facts{
        .computes = "Moving average weighted by the first half-wave of a sine.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, weight sin(i * pi / (period + 1)); 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<SineWeightedMa, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return SineWeightedMa{WeightedWindow(static_cast<std::size_t>(n)), n, static_cast<double>(n) + 1.0};
    }
    std::optional<double> step(double close) {
        // Starting at i + 1 keeps the angle strictly between 0 and pi, so neither end gets weight
        // zero: period 3 gives about 0.707, 1 and 0.707, which sum to 2.414.
        auto weight = [this](std::size_t i) { return std::sin((static_cast<double>(i + 1) * kPi) / denom); };
        if (!window.push(close, weight)) return std::nullopt;
        return window.weighted_sum(-0.0) / window.weight_sum();
    }
    uint64_t warmup() const { return period; }

    WeightedWindow window;
    uint64_t period;
    double denom;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SineWeightedMa);
