/*
 * Pushes each return into a sorted window and, once it is full, compares the upper quantile with
 * the size of the lower one. The computation reads only the window passed to it, so it keeps no
 * state between steps.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct TailRatio {
    static constexpr Facts facts{
        .computes = "Tail ratio: the 95th percentile of the window's returns over the size of its 5th percentile.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<TailRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "tail ratio needs period >= 2")) return Err<IndicatorError>{*e};
        return TailRatio{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        return tails(returns);
    }
    uint64_t warmup() const { return returns.length(); }

    // Q(0.95) / |Q(0.05)|; 0 when the lower quantile is 0 (or NaN).
    static double tails(const SortedWindow& w) {
        // Taking the absolute value leaves the sign to the upper quantile: 0.03 over -0.02 gives
        // 1.5, while a window of losses gives a negative ratio.
        const double low = std::fabs(w.quantile(0.05));
        if (!(low != 0.0) || std::isnan(low)) return 0.0;
        return w.quantile(0.95) / low;
    }

    SortedWindow returns;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TailRatio);
