#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct RollingPercentileRank {
    static constexpr Facts facts{
        .computes = "Percentile rank of the close within the last `period` closes: (below + equal / 2) / n * 100, "
                    "the close itself counted once as equal.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<RollingPercentileRank, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RollingPercentileRank{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    // The counts are read from the sorted copy by two binary searches. The
    // total order it keeps agrees with the numeric order of finite values
    // (-0.0 and +0.0 sit side by side), so "below" and "equal" are the
    // numeric comparisons a scan of the window would make.
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        auto sorted = window.sorted();
        auto first = std::lower_bound(sorted.begin(), sorted.end(), close);
        auto last = std::upper_bound(first, sorted.end(), close);
        double below = static_cast<double>(first - sorted.begin());
        double equal = static_cast<double>(last - first);
        return (below + equal / 2.0) / static_cast<double>(sorted.size()) * 100.0;
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollingPercentileRank);
