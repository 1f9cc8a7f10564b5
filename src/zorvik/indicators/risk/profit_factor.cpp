/*
 * Sums gains and loss sizes over the ring on each step once it is full, and gives their quotient.
 * Rebuilding the sums leaves no rounding behind from returns that have left.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct ProfitFactor {
    static constexpr Facts facts{
        .computes = "Profit factor: the sum of positive returns over the sum of negative ones (+infinity with gains "
                    "and no losses).",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<ProfitFactor, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return ProfitFactor{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        double p = 0.0, q = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double r = window[i];
            if (r > 0.0) p += r;
            else if (r < 0.0) q += -r;
        }
        // Both one-sided cases are settled before the division: gains alone give infinity, and a
        // window of zeros gives the neutral 1.
        if (q == 0.0) return p == 0.0 ? 1.0 : INFINITY;
        // Returns 0.03, -0.01 and 0.01 give 0.04 / 0.01 = 4; losses alone give 0.
        return p / q;
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ProfitFactor);
