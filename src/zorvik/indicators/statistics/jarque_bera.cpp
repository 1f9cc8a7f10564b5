/*
 * Holds the last closes and rebuilds their central moments at every step, then combines skewness
 * and excess kurtosis into one measure of departure from a normal shape. No running moments are
 * carried over, so rounding errors do not build up between steps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct JarqueBera {
    static constexpr Facts facts{
        .computes = "Jarque-Bera statistic of the last `period` closes: (n / 6) (S^2 + K^2 / 4) with the population "
                    "skewness S and excess kurtosis K.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 4 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<JarqueBera, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        if (a.n(0) < 4) return Err<IndicatorError>{invalid_period("Jarque-Bera needs period >= 4")};
        return JarqueBera{FlatWindow(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    // Recomputed from the window on every step (mean, then one pass for the
    // central moments); 0.0 for a flat window.
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        if (window.flat()) return 0.0;  // a flat window, recognised exactly
        const double n = static_cast<double>(period);
        const double mean = sum_oldest_first(window.values()) / n;
        double s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            double d = window[i] - mean;
            double d2 = d * d;
            s2 += d2;
            s3 += d * d2;
            s4 += d2 * d2;
        }
        double m2 = s2 / n, m3 = s3 / n, m4 = s4 / n;
        // Closes that differ only minutely can still have squares that underflow to zero, and m2
        // is a divisor below.
        if (m2 == 0.0) return 0.0;
        double skew = m3 / (m2 * std::sqrt(m2));
        // Subtracting 3, the kurtosis of a normal distribution, leaves the excess.
        double kurt = m4 / (m2 * m2) - 3.0;
        // Closes 1, 2, 3, 4 have m2 = 1.25, m3 = 0 and m4 = 2.5625, so kurt is -1.36 and the
        // result about 0.308.
        return (n / 6.0) * (skew * skew + 0.25 * kurt * kurt);
    }
    uint64_t warmup() const { return period; }

    FlatWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(JarqueBera);
