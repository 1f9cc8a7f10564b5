/*
 * Counts valid bars up to a fixed period and returns the fraction reached; prices play no part, so
 * the candle argument is unnamed.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct TimeBasedStop {
    static constexpr Facts facts{
        .computes = "Time-based stop: the elapsed share of a holding period of `period` bars, rising by 1 / period "
                    "per valid bar up to 1.0.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "holding period in bars, 1 to MAX_PERIOD"}},
        .first = "at the first valid bar",
    };

    static Result<TimeBasedStop, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        return TimeBasedStop{a.n(0)};
    }
    // The count stops at the period, where the value stays 1.0.
    std::optional<double> step(const CheckedCandle&) {
        // With period 4 the results are 0.25, 0.5, 0.75, 1.0 and then 1.0 again. Stopping here
        // also keeps the counter from overflowing and upholds the check in zv_fields.
        if (count < period) ++count;
        double v = static_cast<double>(count) / static_cast<double>(period);
        return v < 1.0 ? v : 1.0;
    }

    uint64_t period;
    uint64_t count = 0;

    template <class V>
    void zv_fields(V& v) {
        // The period is a setting, handled apart from the running count.
        v.same(period);
        v(count);
        v.check(count <= period, "a bar count beyond the holding period");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TimeBasedStop);
