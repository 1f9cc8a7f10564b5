/*
 * Reports the mean close less the risk-free level and less beta times the reference's mean excess,
 * over a sliding window. Each pair is pushed before the moments are read, so the newest one counts
 * in its own result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct Alpha {
    static constexpr Facts facts{
        .computes = "Alpha: the mean close in excess of what its beta to the reference and the risk-free return "
                    "explain.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "risk_free", "risk-free level per step"}},
        .first = "at the period-th step",
    };

    static Result<Alpha, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "alpha needs period >= 2")) return Err<IndicatorError>{*e};
        return Alpha{PairMoments(static_cast<std::size_t>(a.n(0))), a.n(0), a.f(1)};
    }
    std::optional<double> step(double x, double y) {
        moments.push(x, y);
        if (!moments.full()) return std::nullopt;
        const PairStats s = moments.stats();
        // A reference without variance gives no beta, so only risk_free is subtracted; the negated
        // test sends a NaN here too.
        if (!(s.var_y > 0.0)) return s.mean_x - risk_free;
        const double beta = s.cov / s.var_y;
        // Means 5 and 4, beta 0.5 and risk_free 1 give 5 - (1 + 1.5) = 2.5.
        return s.mean_x - (risk_free + beta * (s.mean_y - risk_free));
    }
    uint64_t warmup() const { return period; }

    PairMoments moments;
    uint64_t period;
    double risk_free;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Alpha);
