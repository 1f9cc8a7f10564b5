/*
 * Correlates the two price levels themselves, not their changes. A step pushes the pair, waits for
 * a full window, then hands the window's statistics to clamped_correlation, so the arithmetic
 * stays in the shared helpers.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct PearsonCorrelation {
    static constexpr Facts facts{
        .computes = "Pearson correlation of the close and the reference levels over the last `period` pairs.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<PearsonCorrelation, IndicatorError> create(const Args& a) {
        // A single pair has no variance on either side, so a correlation needs at least two.
        if (auto e = check_period_at_least(a, 0, 2, "pearson correlation needs period >= 2")) return Err<IndicatorError>{*e};
        return PearsonCorrelation{PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        // No logarithm or ratio is taken, so zero and negative levels are accepted here.
        moments.push(x, y);
        if (!moments.full()) return std::nullopt;
        const PairStats s = moments.stats();
        return clamped_correlation(s);
    }
    uint64_t warmup() const { return period; }

    PairMoments moments;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(PearsonCorrelation);
