/*
 * Keeps the closes in a sorted window and subtracts its lower quartile from its upper one.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct RollingIqr {
    static constexpr Facts facts{
        .computes = "Rolling interquartile range of the close: Q(0.75) - Q(0.25), interpolated.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<RollingIqr, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RollingIqr{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        // Both quantiles are read after the same push, so they describe the same closes. With
        // period 1 they coincide and the range is 0.0.
        return window.quantile(0.75) - window.quantile(0.25);
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingIqr);
