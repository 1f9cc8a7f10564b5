/*
 * Keeps the last returns in a window that can be read both in arrival order and by quantile. Once
 * it is full, each step sums gains and losses in one pass and multiplies their ratio by the upper
 * quantile over the size of the lower one.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct CommonSenseRatio {
    static constexpr Facts facts{
        .computes = "Common sense ratio: the profit factor of the window times its tail ratio.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<CommonSenseRatio, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "common sense ratio needs period >= 2"))
            return Err<IndicatorError>{*e};
        return CommonSenseRatio{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    std::optional<double> step(double r) {
        returns.push(r);
        if (!returns.full()) return std::nullopt;
        const Ring<double>& w = returns.window();
        double p = 0.0, l = 0.0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            p += w[i] > 0.0 ? w[i] : 0.0;
            l += -w[i] > 0.0 ? -w[i] : 0.0;
        }
        // A window without losses gives 0 here, not infinity.
        if (!(l > 0.0)) return 0.0;
        // Only the size of the lower quantile is used, so the sign of the result follows the upper
        // one: p / l = 2 with quantiles 0.03 and -0.02 gives 3.
        const double low = std::fabs(returns.quantile(0.05));
        if (low == 0.0 || std::isnan(low)) return 0.0;
        return (p / l) * (returns.quantile(0.95) / low);
    }
    uint64_t warmup() const { return returns.length(); }

    SortedWindow returns;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CommonSenseRatio);
