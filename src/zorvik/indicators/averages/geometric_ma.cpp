/*
 * Averages the logarithms of the closes in a rolling sum and takes the exponential of that mean,
 * which avoids a product that could overflow.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct GeometricMa {
    static constexpr Facts facts{
        .computes = "Geometric mean of the last `period` closes, held as a running sum of logarithms.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD; a close <= 0 gives no value"}},
        .first = "at the period-th positive close",
    };

    // The log sum is re-summed exactly every `period` accepted closes.
    static Result<GeometricMa, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return GeometricMa{RollingSum(static_cast<std::size_t>(n), n), n, static_cast<double>(n)};
    }
    std::optional<double> step(double close) {
        // Refused before the push, so zero, negative and NaN closes neither enter the log sum nor
        // advance the window.
        if (!(close > 0.0)) return std::nullopt;
        logs.push(std::log(close));
        if (!logs.full()) return std::nullopt;
        // Closes 2 and 8 with period 2 sum to ln 16, and half of that is ln 4, so the value is 4.
        return std::exp(logs.sum() / period_f);
    }
    uint64_t warmup() const { return period; }

    RollingSum logs;
    uint64_t period;
    double period_f;
};

}  // namespace zorvik::types

ZORVIK_TYPE(GeometricMa);
