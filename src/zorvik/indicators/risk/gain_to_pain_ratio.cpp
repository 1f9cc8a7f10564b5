/*
 * Runs two sums over the same window, one of the returns and one of the loss sizes, and gives
 * their quotient once the window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct GainToPainRatio {
    static constexpr Facts facts{
        .computes = "Gain-to-pain ratio: the sum of the window's returns over the sum of its losses.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<GainToPainRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return GainToPainRatio{CountedSum(n), CountedSum(n), a.n(0)};
    }
    std::optional<double> step(double r) {
        sum.push(r);
        // Gains push a 0 so that both windows drop the same return at the same time.
        pain.push(r < 0.0 ? -r : 0.0);
        if (!sum.full()) return std::nullopt;
        const double p = pain.sum();  // exactly 0 for a window without losses
        // Returns 0.03, -0.01, 0.02 and -0.02 give 0.02 / 0.03, about 0.67; without losses the
        // result is 0.
        return p > 0.0 ? sum.sum() / p : 0.0;
    }
    uint64_t warmup() const { return period; }

    CountedSum sum;
    CountedSum pain;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GainToPainRatio);
