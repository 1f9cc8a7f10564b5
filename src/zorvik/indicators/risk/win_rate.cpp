/*
 * Turns each return into 1 or 0, keeps a rolling sum of these marks, and divides it by the period
 * once the window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"

namespace zorvik::types {

struct WinRate {
    static constexpr Facts facts{
        .computes = "Win rate: the share of positive returns in the window, 0 to 1.",
        .reads = Reads::Close,
        .close_is_return = true,
        .params = {{ParamKind::Int, "period", "returns in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<WinRate, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return WinRate{CountedSum(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double r) {
        // A zero return is no win but still takes a place in the window: 0.01, 0, -0.02, 0.03 give
        // 2 / 4 = 0.5.
        wins.push(r > 0.0 ? 1.0 : 0.0);
        if (!wins.full()) return std::nullopt;
        return wins.sum() / static_cast<double>(period);
    }
    uint64_t warmup() const { return period; }

    CountedSum wins;  // 1 per win: an exact count
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(WinRate);
