#include <limits>

#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct Evwma {
    static constexpr Facts facts{
        .computes = "Elastic volume-weighted average, a recursive average whose step is the bar's share of the "
                    "volume of the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the volume sum, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };

    // The volume sum is a plain running sum for the whole life of the object.
    static Result<Evwma, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Evwma{std::nullopt, RollingSum(static_cast<std::size_t>(a.n(0)), std::numeric_limits<uint64_t>::max()),
                     a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        const double p = bar.close;
        const double v = bar.volume;
        // The volume sum once this bar is in, formed as the push below forms it.
        const double total = volumes.full() ? v + (volumes.sum() - volumes.window().front()) : v + volumes.sum();
        std::optional<double> value;
        if (volumes.size() + 1 >= volumes.length()) {
            // A window without volume repeats the last value (or starts at the close).
            const double prev = last.value_or(p);
            value = total > 0.0 ? (p * v + (total - v) * prev) / total : prev;
        }
        // A volume sum or a product beyond the largest double would stay in the
        // plain running sum, or in the recursion, for good: such a bar is refused.
        if (!std::isfinite(total) || (value && !std::isfinite(*value))) return std::nullopt;
        volumes.push(v);
        if (value) last = value;
        return value;
    }
    uint64_t warmup() const { return period; }

    std::optional<double> last;
    RollingSum volumes;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Evwma);
