/*
 * Runs a half-period and a full-period weighted average on each close and smooths twice the half
 * less the full with a third. Both first averages take the close before either is tested, so they
 * stay in step.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/wma.h"

namespace zorvik::types {

struct Hma {
    static constexpr Facts facts{
        .computes = "Hull moving average, a weighted average of 2 x WMA(period / 2) - WMA(period) over "
                    "round(sqrt(period)) values.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "full WMA period; half period / 2, root round(sqrt(period)); 1 to MAX_PERIOD"}},
        .first = "at close period + root - 1",
    };

    static Result<Hma, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        // Nearest integer, halves away from zero; at least 1.
        auto root = std::max<uint64_t>(1, static_cast<uint64_t>(std::round(std::sqrt(static_cast<double>(n)))));
        // Period 1 would give a half period of 0, hence the lower bound.
        return Hma{WmaState(std::max<uint64_t>(1, n / 2)), WmaState(n), WmaState(root), n};
    }
    std::optional<double> step(double close) {
        auto h = half.update(close);
        auto f = full.update(close);
        if (!h || !f) return std::nullopt;
        return root.update((*h + *h) - *f);
    }
    // Period 16 has root 4: the full average starts at close 16 and the root needs four values, so
    // 19.
    uint64_t warmup() const { return period + root.period() - 1; }

    WmaState half;
    WmaState full;
    WmaState root;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Hma);
