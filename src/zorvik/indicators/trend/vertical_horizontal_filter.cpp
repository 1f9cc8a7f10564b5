/*
 * Sets the spread between the highest and lowest recent close against the distance walked from
 * close to close, so a straight run scores higher than a zigzag over the same range. Each step
 * updates the close window, then the changes and their running sum, then the previous close.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct VerticalHorizontalFilter {
    static constexpr Facts facts{
        .computes = "Vertical horizontal filter: the range of the last `period` closes over the sum of the last "
                    "`period` close-to-close changes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the range and changes in the path, 1 to MAX_PERIOD"}},
        .first = "at the (period + 1)-th close",
    };

    static Result<VerticalHorizontalFilter, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        auto len = static_cast<std::size_t>(a.n(0));
        return VerticalHorizontalFilter{WindowExtremes(len), Ring<double>(len), a.n(0)};
    }
    std::optional<double> step(double c) {
        closes.push(c);
        if (prev_close) {
            // push hands back the change it displaces, which must leave the sum so that it covers
            // just the changes held.
            if (auto old = changes.push(std::fabs(c - *prev_close))) sum_changes = sum_changes - *old;
            sum_changes = changes.back() + sum_changes;
        }
        prev_close = c;
        if (!closes.full() || !changes.full()) return std::nullopt;
        if (sum_changes == 0.0) return 0.0;
        // Period 2 with closes 10, 12, 11: the range of the last two is 1, the changes sum to 2 +
        // 1, and the result is 0.333.
        return (closes.highest() - closes.lowest()) / sum_changes;
    }
    uint64_t warmup() const { return period + 1; }

    WindowExtremes closes;
    Ring<double> changes;
    uint64_t period;
    std::optional<double> prev_close = std::nullopt;
    double sum_changes = 0.0;  // a running sum for the life of the object
};

}  // namespace zorvik::types

ZORVIK_TYPE(VerticalHorizontalFilter);
