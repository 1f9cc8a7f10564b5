#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct UlcerIndex {
    static constexpr Facts facts{
        .computes = "Ulcer index: the root mean square of the percent drawdowns of the close from its highest close "
                    "over the last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes for the peak and for the mean, 1 to MAX_PERIOD"}},
        .first = "at close 2 * period - 1",
    };

    static Result<UlcerIndex, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return UlcerIndex{WindowExtremes(n), RollingSum(n, n), a.n(0)};
    }
    std::optional<double> step(double x) {
        peaks.push(x);
        if (!peaks.full()) return std::nullopt;
        const double peak = peaks.highest();
        const double d = (x - peak) * 100.0 / peak;
        squares.push(peak == 0.0 ? 0.0 : d * d);
        if (!squares.full()) return std::nullopt;
        // A window without drawdown sums to exactly 0.0; a running sum that
        // rounding left below zero while small drawdowns are held is taken
        // as 0.0 rather than giving the square root of a negative number.
        const double s = squares.sum_or_exact_zero();
        return std::sqrt((s < 0.0 ? 0.0 : s) / static_cast<double>(period));
    }
    uint64_t warmup() const { return 2 * period - 1; }

    WindowExtremes peaks;  // highest of the last `period` closes
    RollingSum squares;    // squared percent drawdowns, re-summed every `period`
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(UlcerIndex);
