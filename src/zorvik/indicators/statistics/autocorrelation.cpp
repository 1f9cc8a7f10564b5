#include "zorvik/kit/type.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct Autocorrelation {
    static constexpr Facts facts{
        .computes = "Autocorrelation of the last `period` closes at a fixed lag.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, above lag (no upper bound: the window grows with the data)"},
                   {ParamKind::Int, "lag", "steps between the paired closes, 1 to period - 1"}},
        .first = "at the period-th close",
    };

    static Result<Autocorrelation, IndicatorError> create(const Args& a) {
        if (a.n(1) == 0) return Err<IndicatorError>{invalid_period("autocorrelation lag must be >= 1")};
        if (a.n(0) <= a.n(1)) return Err<IndicatorError>{invalid_period("autocorrelation needs period > lag")};
        return Autocorrelation{FlatWindow(static_cast<std::size_t>(a.n(0))), a.n(0),
                               static_cast<std::size_t>(a.n(1))};
    }
    // sum over the n - lag pairs of (x_i - mean)(x_(i+lag) - mean), over the
    // sum of squared deviations of all n closes; 0.0 for a flat window.
    // Recomputed from the window on every step.
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        if (window.flat()) return 0.0;  // a flat window, recognised exactly
        const std::size_t n = window.size();
        const double mean = sum_oldest_first(window.values()) / static_cast<double>(n);
        double den = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double d = window[i] - mean;
            den += d * d;
        }
        double num = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i) num += (window[i] - mean) * (window[i + lag] - mean);
        return den == 0.0 ? 0.0 : num / den;
    }
    uint64_t warmup() const { return period; }

    FlatWindow window;
    uint64_t period;
    std::size_t lag;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Autocorrelation);
