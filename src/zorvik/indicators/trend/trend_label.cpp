/*
 * Reports whether the closes in the window lean up, down or neither, from the sign of a
 * least-squares sum. A single ring holds the closes; each step recomputes from it, so no rounding
 * error carries over between bars.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct TrendLabel {
    static constexpr Facts facts{
        .computes = "Trend label: the sign of the least-squares slope of the last `period` closes (-1.0, 0.0 or "
                    "+1.0).",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the fit, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<TrendLabel, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (period < 2) return Err<IndicatorError>{invalid_period("trend label needs period >= 2")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return TrendLabel{Ring<double>(static_cast<std::size_t>(period))};
    }
    // Both sums are taken over the window in its order on every step.
    std::optional<double> step(double close) {
        closes.push(close);
        if (!closes.full()) return std::nullopt;
        const std::size_t count = closes.size();
        const double n = static_cast<double>(count);
        const double x_mean = (n - 1.0) * 0.5;
        double total = -0.0;
        for (std::size_t i = 0; i < count; ++i) total += closes[i];
        const double y_mean = total / n;
        // s is the numerator of the slope; the denominator is positive for two or more closes, so
        // the division can be left out. Closes 1, 2, 4 give x_mean 1, y_mean 7/3 and s = 4/3 + 0 +
        // 5/3 = 3, hence 1.0.
        double s = 0.0;
        for (std::size_t i = 0; i < count; ++i) s += (static_cast<double>(i) - x_mean) * (closes[i] - y_mean);
        if (s < 0.0) return -1.0;
        if (s > 0.0) return 1.0;
        // Also reached when s is NaN, as both comparisons are then false.
        return 0.0;
    }
    uint64_t warmup() const { return closes.length(); }

    Ring<double> closes;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TrendLabel);
