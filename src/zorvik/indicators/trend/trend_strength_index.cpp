/*
 * Measures how closely the closes in the window follow a straight line, with the sign telling
 * whether that line rises or falls. One ring holds the closes, and each step makes two passes over
 * it: the first finds the mean, the second gathers the regression sums from the closes less that
 * mean.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct TrendStrengthIndex {
    static constexpr Facts facts{
        .computes = "Trend strength index: the coefficient of determination of a straight line through the last "
                    "`period` closes, signed by its slope (-1 to 1).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fit, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };
    static constexpr bool fused = true;

    static Result<TrendStrengthIndex, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        if (period == 1) return Err<IndicatorError>{invalid_period("period must be >= 2 for a regression")};
        return TrendStrengthIndex{Ring<double>(static_cast<std::size_t>(period))};
    }
    // The ring drops its oldest close as the new one enters; every sum is
    // taken over the window afresh, in window order.
    std::optional<double> step(double c) {
        closes.push(c);
        if (!closes.full()) return std::nullopt;
        const std::size_t count = closes.size();
        const double n = static_cast<double>(count);
        double total = -0.0;
        for (std::size_t i = 0; i < count; ++i) total += closes[i];
        const double mean = total / n;
        double sx = 0.0, sxx = 0.0, sy = 0.0, syy = 0.0, sxy = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double x = static_cast<double>(i);
            // Centring keeps the squares small, so the subtractions below lose fewer digits. In
            // exact arithmetic sy would be zero; it stays in the formulas to account for rounding.
            const double y = closes[i] - mean;
            sx += x;
            sxx += x * x;
            sy += y;
            syy += y * y;
            sxy += y * x;
        }
        const double den_y = std::fma(n, syy, -(sy * sy));
        // Flat closes have no spread to explain, and returning here avoids dividing zero by zero.
        if (den_y <= 0.0) return 0.0;
        const double den_x = std::fma(n, sxx, -(sx * sx));
        const double num = std::fma(n, sxy, sx * (-sy));
        const double r2 = (num * num) / (den_y * den_x);
        // Squaring dropped the sign, which num shares with the slope. Closes 1, 2, 4 give den_y
        // 14, den_x 6, num 9 and 81 / 84 = 0.964; closes 4, 2, 1 give -0.964.
        return num < 0.0 ? -r2 : r2;
    }
    uint64_t warmup() const { return closes.length(); }

    Ring<double> closes;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TrendStrengthIndex);
