/*
 * Splits the returns of a full window at the threshold and divides the summed excess above it by
 * the summed shortfall below it. Both sums are rebuilt from the ring on each step.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct OmegaRatio {
    static constexpr Facts facts{
        .computes = "Omega ratio: gains above the threshold over losses below it (+infinity with gains and no "
                    "losses).",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "threshold", "return separating gains from losses"}},
        .first = "at the period-th close",
    };

    static Result<OmegaRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return OmegaRatio{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0), a.f(1)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double g = 0.0, l = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double d = window[i] - threshold;
            // A return equal to the threshold lands here and adds 0, so it affects neither sum.
            if (d >= 0.0) g += d;
            else l += threshold - window[i];
        }
        // No shortfall means infinity, or 1 when the returns all sit exactly on the threshold.
        if (l == 0.0) return g == 0.0 ? 1.0 : INFINITY;
        // With threshold 0.01, returns 0.03, 0 and 0.02 give 0.03 / 0.01 = 3.
        return g / l;
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
    double threshold;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OmegaRatio);
