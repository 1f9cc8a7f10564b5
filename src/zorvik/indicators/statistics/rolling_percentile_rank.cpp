// Percentile rank of the close within the last `period` closes:
// (below + equal / 2) / n * 100, the close itself counted once as equal.
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct RollingPercentileRank {
    static constexpr Facts facts{
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<RollingPercentileRank, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RollingPercentileRank{Ring<double>(static_cast<std::size_t>(a.n(0)))};
    }
    // A scan of the window per step.
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        uint64_t below = 0, equal = 0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            if (window[i] < close) ++below;
            else if (window[i] == close) ++equal;
        }
        double n = static_cast<double>(window.size());
        return (static_cast<double>(below) + static_cast<double>(equal) / 2.0) / n * 100.0;
    }
    uint64_t warmup() const { return window.length(); }

    Ring<double> window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingPercentileRank);
