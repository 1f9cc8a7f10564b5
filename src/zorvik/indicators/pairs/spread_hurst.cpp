/*
 * Estimates whether the spread trends or reverts from how fast its differences grow with the lag.
 * Once the ring is full, a step calls lag_variance for each lag twice, first for the means of the
 * log points and then for the least-squares slope about them. The window is rescanned at every
 * ready step and no sums are carried over.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct SpreadHurst {
    static constexpr Facts facts{
        .computes = "Hurst exponent of the spread close - reference: half the slope of the log variance of lagged "
                    "differences against the log lag, lags 1 to period / 4.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "spreads in the window, 8 to 8192"}},
        .first = "at the period-th step",
    };

    // One step scans the window once per lag: period * period / 4 terms. The
    // period is bounded so that stays near a million.
    static constexpr uint64_t kMaxSpreadPeriod = 8192;

    static Result<SpreadHurst, IndicatorError> create(const Args& a) {
        // A period of 8 gives lags 1 and 2, the fewest that can define a slope.
        if (auto e = check_period_at_least(a, 0, 8, "spread Hurst needs period >= 8")) return Err<IndicatorError>{*e};
        if (a.n(0) > kMaxSpreadPeriod) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return SpreadHurst{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        spreads.push(x - y);
        if (!spreads.full()) return std::nullopt;
        // The division truncates, so 30 spreads give lags 1 to 7, and even the longest lag leaves
        // at least three quarters of the window as differences.
        const std::size_t n = spreads.size(), max_lag = static_cast<std::size_t>(period / 4);
        // First pass: the means of the recorded (ln lag, ln variance) points;
        // second pass: the slope about them.
        double sx = 0.0, sy = 0.0;
        std::size_t points = 0;
        for (std::size_t tau = 1; tau <= max_lag; ++tau) {
            const double v = lag_variance(n, tau);
            // A zero variance has no logarithm, so that lag is left out. The second pass must skip
            // the same lags, or its deviations would be taken from means of other points.
            if (v > 0.0) {
                sx += std::log(static_cast<double>(tau));
                sy += std::log(v);
                ++points;
            }
        }
        // One point has no slope, and sxx would be 0. The neutral answer is 0.5, the exponent of a
        // random walk.
        if (points < 2) return 0.5;
        const double mx = sx / static_cast<double>(points), my = sy / static_cast<double>(points);
        double sxy = 0.0, sxx = 0.0;
        for (std::size_t tau = 1; tau <= max_lag; ++tau) {
            const double v = lag_variance(n, tau);
            if (!(v > 0.0)) continue;
            const double dx = std::log(static_cast<double>(tau)) - mx;
            sxy += dx * (std::log(v) - my);
            sxx += dx * dx;
        }
        // The variance grows as the lag to the power 2H, hence the half: a variance that doubles
        // when the lag doubles has slope 1 and H = 0.5.
        const double h = (sxy / sxx) * 0.5;
        return h < 0.0 ? 0.0 : (h > 1.0 ? 1.0 : h);
    }
    uint64_t warmup() const { return period; }

    // Mean squared difference with no mean removed, so steady drift counts: spreads 0, 1, 2, 3
    // give 1 at lag 1 and 4 at lag 2, a slope of 2 and H = 1. Needs tau below n.
    double lag_variance(std::size_t n, std::size_t tau) const {
        double s = 0.0;
        for (std::size_t i = 0; i + tau < n; ++i) {
            const double d = spreads[i + tau] - spreads[i];
            s += d * d;
        }
        return s / static_cast<double>(n - tau);
    }

    Ring<double> spreads;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SpreadHurst);
