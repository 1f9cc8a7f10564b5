/*
 * Weights each bar's volume by its body over its range, then compares the window's total with the
 * total volume. Two rings of equal length are pushed together on each step, so they cover the same
 * bars and one fullness test serves both.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct TdPressure {
    static constexpr Facts facts{
        .computes = "TD pressure: volume-weighted close location over the last `period` bars, in percent of the "
                    "average volume.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };

    static Result<TdPressure, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return TdPressure{Ring<double>(n), Ring<double>(n), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        const double range = b.high - b.low;
        // Volume 200, open 10, close 11 and a range of 4 give 50. A flat bar adds zero pressure,
        // yet its volume still counts below.
        pressures.push(range > 0.0 ? b.volume * (b.close - b.open) / range : 0.0);
        volumes.push(b.volume);
        if (!pressures.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        const double p = sum_oldest_first(pressures) / n, v = sum_oldest_first(volumes) / n;
        // A window without volume would divide by zero.
        if (v == 0.0) return 0.0;
        return 100.0 * p / v;
    }
    uint64_t warmup() const { return period; }

    Ring<double> pressures;
    Ring<double> volumes;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdPressure);
