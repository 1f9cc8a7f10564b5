/*
 * Fits the close on the reference over a sliding window, then tests the residuals of that fit for
 * a unit root. step pushes the pair, refits the line and rebuilds the residuals; adf_statistic
 * then regresses each residual change on the residual before it and on earlier changes. The
 * vectors are scratch space that step must fill before adf_statistic reads them, and they carry no
 * results from one step to the next.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/normal_equations.h"
#include "zorvik/steps/pair_moments.h"

namespace zorvik::types {

struct Cointegration {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Engle-Granger cointegration of the close and the reference: the window's hedge ratio, the "
                    "newest residual spread, and the augmented Dickey-Fuller statistic of the residuals.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 * adf_lags + 4 or more; period times (adf_lags + 1)^2 at most MAX_PERIOD"},
                   {ParamKind::Int, "adf_lags", "lagged differences in the test, at least 1"}},
        .outputs = {"hedge_ratio", "spread", "adf_stat"},
        .first = "at the period-th step",
    };

    static Result<Cointegration, IndicatorError> create(const Args& a) {
        const uint64_t period = a.n(0), lags = a.n(1);
        // 2 * adf_lags + 4 formed without wrapping: beyond MAX_PERIOD no window can hold it.
        if (lags > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        // The test has period - 1 - lags rows for lags + 1 unknowns, so this minimum leaves two
        // degrees of freedom: one lag and period 6 give 4 rows for 2 unknowns.
        if (period < 2 * lags + 4) return Err<IndicatorError>{invalid_period("cointegration needs period >= 2*adf_lags + 4")};
        const uint64_t p = lags + 1;
        // The product follows the cost of a step, as each row adds to a p by p matrix: period 100
        // with 4 lags counts as 2500.
        if (period > MAX_PERIOD || period * p * p > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        Cointegration c;
        c.levels = PairMoments(static_cast<std::size_t>(period));
        c.period = period;
        c.lags = lags;
        return c;
    }

    std::optional<double> step(double x, double y, Outs<3>& out) {
        levels.push(x, y);
        if (!levels.full()) return std::nullopt;
        const HedgeLine h = HedgeLine::of(levels.stats());
        const auto& w = levels.window();
        const std::size_t n = w.size(), k = static_cast<std::size_t>(lags), p = k + 1;
        if (residuals.size() != n) {  // sized once, when the window first fills
            residuals.resize(n);
            xtx.resize(p * p);
            work.resize(p * p);
            xty.resize(p);
            unit.resize(p);
        }
        // Each new pair can move the line, so every residual is computed again from the window
        // instead of being carried over.
        for (std::size_t i = 0; i < n; ++i) residuals[i] = w[i].x - (h.alpha + h.beta * w[i].y);
        out.set<0>(h.beta);
        out.set<1>(residuals[n - 1]);
        out.set<2>(adf_statistic(n, k));
        return h.beta;
    }
    uint64_t warmup() const { return period; }

    // Regressor j of the row for residual t: the lagged level, then k lagged
    // differences.
    double regressor(std::size_t t, std::size_t j) const {
        if (j == 0) return residuals[t - 1];
        return residuals[t - j] - residuals[t - j - 1];
    }

    double adf_statistic(std::size_t n, std::size_t k) {
        const std::size_t p = k + 1;
        std::fill(xtx.begin(), xtx.end(), 0.0);
        std::fill(xty.begin(), xty.end(), 0.0);
        // The last regressor reads residuals[t - k - 1], so k + 1 is the first usable row: k = 1
        // and n = 6 use t = 2 to 5.
        for (std::size_t t = k + 1; t < n; ++t) {
            const double target = residuals[t] - residuals[t - 1];
            for (std::size_t i = 0; i < p; ++i) {
                const double ri = regressor(t, i);
                for (std::size_t j = 0; j < p; ++j) xtx[i * p + j] += ri * regressor(t, j);
                xty[i] += ri * target;
            }
        }
        // The solve works on a copy because xtx is needed again for the second solve; xty holds
        // the coefficients afterwards.
        std::copy(xtx.begin(), xtx.end(), work.begin());
        if (!solve_in_row_order(work, xty, p)) return 0.0;
        double ssr = 0.0;
        for (std::size_t t = k + 1; t < n; ++t) {
            double fit = 0.0;
            for (std::size_t j = 0; j < p; ++j) fit += regressor(t, j) * xty[j];
            const double e = (residuals[t] - residuals[t - 1]) - fit;
            ssr += e * e;
        }
        const double rows = static_cast<double>(n - 1 - k);
        // The minimum period set in create keeps this divisor at 2 or more.
        const double sigma2 = ssr / (rows - static_cast<double>(p));
        std::fill(unit.begin(), unit.end(), 0.0);
        // Solving against the first unit vector gives the first column of the inverse of xtx. Its
        // top entry times sigma2 is the variance of the lagged level's coefficient, so the rest of
        // the inverse is not needed.
        unit[0] = 1.0;
        std::copy(xtx.begin(), xtx.end(), work.begin());
        if (!solve_in_row_order(work, unit, p)) return 0.0;
        const double v = sigma2 * unit[0];
        // A perfect fit leaves zero variance and no standard error to divide by; a NaN is also
        // turned into 0 here.
        if (!(v > 0.0)) return 0.0;
        return xty[0] / std::sqrt(v);
    }

    PairMoments levels;
    uint64_t period = 4;
    uint64_t lags = 0;
    std::vector<double> residuals;
    std::vector<double> xtx;
    std::vector<double> work;
    std::vector<double> xty;
    std::vector<double> unit;

    // The lists are the step's working room, sized again at the next step.
    template <class V>
    void zv_fields(V& v) {
        v(levels);
        v.same(period);
        v.same(lags);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Cointegration);
