/*
 * Filters out closes that have no logarithm, then compares each accepted close with the one a
 * fixed number of accepted closes earlier.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/lookback.h"

namespace zorvik::types {

struct LogReturn {
    static constexpr Facts facts{
        .computes = "Log return over `lookback` steps: ln(close / the close lookback steps back), over strictly "
                    "positive closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "lookback", "steps back, 1 to MAX_PERIOD"}},
        .first = "at the (lookback + 1)-th positive close",
    };

    static Result<LogReturn, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return LogReturn{Lookback(a.n(0))};
    }
    // A close that is not above 0.0 is refused and changes nothing.
    std::optional<double> step(double close) {
        // The negated test refuses NaN as well. Since refused closes are not stored, lookback
        // counts positive closes only: with lookback 1, closes 10, 0, 11 end in ln(11 / 10).
        if (!(close > 0.0)) return std::nullopt;
        auto old = closes.push(close);
        if (!old) return std::nullopt;
        return std::log(close / *old);
    }
    uint64_t warmup() const { return closes.lookback() + 1; }

    Lookback closes;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LogReturn);
