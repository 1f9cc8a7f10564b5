#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/normal_equations.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct GrangerCausality {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Granger causality of the reference on the close: the F-statistic of adding the reference's "
                    "lags to an autoregression of the close.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 3 * lag + 2 or more; period times (2 lag + 1)^2 at most MAX_PERIOD"},
                   {ParamKind::Int, "lag", "lags of each series, >= 1"}},
        .first = "at the period-th step",
    };

    struct Pair {
        double c;
        double r;
    };

    static Result<GrangerCausality, IndicatorError> create(const Args& a) {
        const uint64_t period = a.n(0), lag = a.n(1);
        if (lag == 0) return Err<IndicatorError>{invalid_period("granger causality needs lag >= 1")};
        if (lag > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (period < 3 * lag + 2) return Err<IndicatorError>{invalid_period("granger causality needs period >= 3*lag + 2")};
        const uint64_t k = 2 * lag + 1;
        if (period > MAX_PERIOD || period * k * k > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        GrangerCausality g;
        g.window = InputRing<Pair>(static_cast<std::size_t>(period));
        g.period = period;
        g.lag = lag;
        return g;
    }

    std::optional<double> step(double x, double y) {
        window.push(Pair{x, y});
        if (!window.full()) return std::nullopt;
        const std::size_t lg = static_cast<std::size_t>(lag), k = 2 * lg + 1;
        // Either series of one value repeated makes its lags collinear with
        // the constant: the fits are singular, whatever rounding leaves in
        // their pivots.
        bool flat_c = true, flat_r = true;
        for (std::size_t i = 1; i < window.size(); ++i) {
            flat_c = flat_c && window[i].c == window[0].c;
            flat_r = flat_r && window[i].r == window[0].r;
        }
        if (flat_c || flat_r) return 0.0;
        if (xtx.size() != k * k) {  // sized once, when the window first fills
            xtx.resize(k * k);
            xty.resize(k);
        }
        const auto restricted = ssr(1 + lg);
        if (!restricted) return 0.0;
        const auto unrestricted = ssr(k);
        if (!unrestricted) return 0.0;
        // A perfect unrestricted fit leaves no residual to compare against:
        // the statistic is undefined and reported as 0, like a singular fit.
        if (*unrestricted == 0.0) return 0.0;
        const double rows = static_cast<double>(period - lag);
        const double f = ((*restricted - *unrestricted) / static_cast<double>(lag)) /
                         (*unrestricted / (rows - static_cast<double>(k)));
        return f > 0.0 ? f : 0.0;  // a NaN is 0 too
    }
    uint64_t warmup() const { return period; }

    // Column j of the row for position t: 1, the close's lags, the
    // reference's lags.
    double column(std::size_t t, std::size_t j) const {
        const std::size_t lg = static_cast<std::size_t>(lag);
        if (j == 0) return 1.0;
        if (j <= lg) return window[t - j].c;
        return window[t - (j - lg)].r;
    }

    // The residual sum of squares of the fit on the first p columns, or
    // nothing when its normal equations are singular.
    std::optional<double> ssr(std::size_t p) {
        const std::size_t lg = static_cast<std::size_t>(lag), n = window.size();
        std::fill(xtx.begin(), xtx.begin() + static_cast<std::ptrdiff_t>(p * p), 0.0);
        std::fill(xty.begin(), xty.begin() + static_cast<std::ptrdiff_t>(p), 0.0);
        for (std::size_t t = lg; t < n; ++t) {
            for (std::size_t i = 0; i < p; ++i) {
                const double ci = column(t, i);
                for (std::size_t j = 0; j < p; ++j) xtx[i * p + j] += ci * column(t, j);
                xty[i] += ci * window[t].c;
            }
        }
        if (!solve_in_row_order(std::span<double>(xtx.data(), p * p), std::span<double>(xty.data(), p), p))
            return std::nullopt;
        double s = 0.0;
        for (std::size_t t = lg; t < n; ++t) {
            double fit = 0.0;
            for (std::size_t j = 0; j < p; ++j) fit += column(t, j) * xty[j];
            const double e = window[t].c - fit;
            s += e * e;
        }
        return s;
    }

    InputRing<Pair> window;
    uint64_t period = 5;
    uint64_t lag = 1;
    std::vector<double> xtx;
    std::vector<double> xty;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GrangerCausality);
