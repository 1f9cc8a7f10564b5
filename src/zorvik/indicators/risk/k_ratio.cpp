/*
 * Fits a least-squares line to the running total of the window's returns and divides its slope by
 * the slope's standard error. Each step after the window fills makes three passes: one for the
 * means and sxx, one for the slope, one for the residuals.
 */
#include <cmath>
#include <cstdint>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct KRatio {
    static constexpr Facts facts{
        .computes = "K-ratio: the slope of the cumulative return curve over the window against time, over its "
                    "standard error.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 3 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<KRatio, IndicatorError> create(const Args& a) {
        // The residual variance divides by nn - 2, so fewer than three returns leave no valid
        // divisor.
        if (auto e = check_period_at_least(a, 0, 3, "k-ratio needs period >= 3")) return Err<IndicatorError>{*e};
        return KRatio{InputRing<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        const std::size_t n = window.size();
        // Time runs from 1 to n, so its mean is (n + 1) / 2; the loops use i + 1 to match.
        const double nn = static_cast<double>(n), x_bar = (nn + 1.0) / 2.0;
        // The cumulative curve is re-formed from the window in each pass
        // instead of being kept in an array.
        double c = 0.0, c_sum = 0.0, sxx = 0.0;
        bool equal = true;
        for (std::size_t i = 0; i < n; ++i) {
            equal = equal && window[i] == window[0];
            c += window[i];
            c_sum += c;
            const double dx = static_cast<double>(i + 1) - x_bar;
            sxx += dx * dx;
        }
        // Equal returns make a straight cumulative curve: its residuals are
        // zero, whatever the rounding of the partial sums would leave.
        if (equal) return 0.0;
        const double c_bar = c_sum / nn;
        double sxc = 0.0;
        c = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            c += window[i];
            sxc += (static_cast<double>(i + 1) - x_bar) * (c - c_bar);
        }
        // Returns 0.01, 0.03 and 0.02 accumulate to 0.01, 0.04 and 0.06, giving sxx = 2, sxc =
        // 0.05 and b = 0.025. With ssr about 0.0000167 the result is about 8.66.
        const double b = sxc / sxx, a0 = c_bar - x_bar * b;
        double ssr = 0.0;
        c = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            c += window[i];
            const double e = c - (a0 + b * static_cast<double>(i + 1));
            ssr += e * e;
        }
        // A perfect fit has no standard error to divide by and gives 0; the negated test also
        // catches NaN.
        if (!(ssr > 0.0)) return 0.0;
        return b / std::sqrt(ssr / (nn - 2.0) / sxx);
    }
    uint64_t warmup() const { return period; }

    InputRing<double> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(KRatio);
