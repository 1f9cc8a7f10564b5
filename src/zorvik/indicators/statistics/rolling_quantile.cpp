/*
 * Validates the period and then the level, keeps the closes in a sorted window, and reads the
 * chosen quantile at each step once that window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct RollingQuantile {
    static constexpr Facts facts{
        .computes = "Rolling quantile of the close at level q, interpolated linearly between closest ranks.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "q", "quantile level, 0.0 to 1.0"}},
        .first = "at the period-th close",
    };

    static Result<RollingQuantile, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        double q = a.f(1);
        // Both ends are allowed, 0.0 being the lowest close and 1.0 the highest. The negated form
        // also refuses NaN, which fails every comparison.
        if (!(q >= 0.0 && q <= 1.0))
            return Err<IndicatorError>{invalid_parameter("rolling quantile must be a finite value in [0.0, 1.0]")};
        return RollingQuantile{SortedWindow(static_cast<std::size_t>(a.n(0))), q};
    }
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        return window.quantile(q);
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
    double q;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingQuantile);
