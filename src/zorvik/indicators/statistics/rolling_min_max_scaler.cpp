/*
 * Tracks the window's lowest and highest close and reports where the newest close lies between
 * them.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct RollingMinMaxScaler {
    static constexpr Facts facts{
        .computes = "The close scaled into [0, 1] by the lowest and highest of the last `period` closes; 0.5 for a "
                    "flat window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<RollingMinMaxScaler, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        if (a.n(0) == 1) return Err<IndicatorError>{invalid_period("min-max scaler needs period >= 2")};
        return RollingMinMaxScaler{WindowExtremes(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double close) {
        // The close must enter before the extremes are read: it then lies between them, which
        // keeps the result within 0 and 1.
        extremes.push(close);
        if (!extremes.full()) return std::nullopt;
        double lo = extremes.lowest();
        double span = extremes.highest() - lo;
        // With extremes 10 and 18, a close of 12 gives 2 / 8 = 0.25; a zero span would divide by
        // zero, so the midpoint is returned.
        return span > 0.0 ? (close - lo) / span : 0.5;
    }
    uint64_t warmup() const { return period; }

    WindowExtremes extremes;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingMinMaxScaler);
