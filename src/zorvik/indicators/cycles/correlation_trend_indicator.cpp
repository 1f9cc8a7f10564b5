#include "zorvik/kit/type.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/windows/flat_window.h"

namespace zorvik::types {

struct CorrelationTrendIndicator {
    static constexpr Facts facts{
        .computes = "The correlation of the close window with a rising straight line.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<CorrelationTrendIndicator, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        if (period < 2) return Err<IndicatorError>{invalid_period("CTI needs period >= 2")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return CorrelationTrendIndicator{FlatWindow(static_cast<std::size_t>(period)), period};
    }
    std::optional<double> step(double x) {
        window.push(x);
        if (!window.full()) return std::nullopt;
        if (window.flat()) return 0.0;  // a flat window: no trend
        double n = static_cast<double>(period);
        double sum = -0.0;
        for (std::size_t i = 0; i < window.size(); ++i) sum += window[i];
        double mean = sum / n;
        double sd = 0.0;
        double sdd = 0.0;
        double sdi = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            double d = window[i] - mean;
            sd += d;
            sdd += d * d;
            sdi += d * static_cast<double>(i);
        }
        double a = (n + (-1.0)) * n;
        double sx = a * 0.5;
        double q = ((((a * ((n + n) + (-1.0))) / 6.0) * n) - sx * sx) * (sdd * n - sd * sd);
        if (std::isnan(q)) return std::nullopt;  // sums beyond the range of a double
        // q is a product of two variances. A flat window whose mean is off by
        // rounding can leave the second a hair below zero: no spread, no trend.
        if (!(q > 0.0)) return 0.0;
        double value = (sdi * n - sx * sd) / std::sqrt(q);
        if (std::isnan(value)) return std::nullopt;
        return at_most(at_least(value, -1.0), 1.0);
    }
    uint64_t warmup() const { return period; }

    FlatWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CorrelationTrendIndicator);
