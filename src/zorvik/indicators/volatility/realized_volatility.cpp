#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct RealizedVolatility {
    static constexpr Facts facts{
        .computes = "Realized volatility: the square root of the sum of the last `period` squared log returns.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "log returns summed, 1 to MAX_PERIOD"}},
        .first = "at the (period + 1)-th positive close",
    };

    static Result<RealizedVolatility, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RealizedVolatility{RollingSum(static_cast<std::size_t>(a.n(0)), a.n(0)), a.n(0)};
    }
    // Closes that are not above 0.0 are refused; the squares are re-summed
    // exactly every `period` returns, and a window of zero returns sums to
    // exactly 0.0.
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        squares.push(*r * *r);
        if (!squares.full()) return std::nullopt;
        double s = squares.sum_or_exact_zero();
        return std::sqrt(s > 0.0 ? s : 0.0);
    }
    uint64_t warmup() const { return period + 1; }

    RollingSum squares;
    uint64_t period;
    LogReturns returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(RealizedVolatility);
