#include "zorvik/kit/type.h"
#include "zorvik/steps/smma.h"

namespace zorvik::types {

struct McGinleyDynamic {
    static constexpr Facts facts{
        .computes = "McGinley dynamic: an average whose speed follows the ratio of the close to the average, seeded "
                    "like the smoothed moving average.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the seed mean and speed constant, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<McGinleyDynamic, IndicatorError> create(const Args& a) {
        ZV_TRY(SmmaState s, SmmaState::create(a.n(0)));
        return McGinleyDynamic{s};
    }
    std::optional<double> step(double close) {
        if (!s.value()) {
            if (!s.take_seed(close)) return std::nullopt;
            return s.value();
        }
        double last = *s.value();
        // Not defined for non-positive prices: the last value repeats.
        if (!(close > 0.0) || !(last > 0.0)) return last;
        double r = close / last;
        double v = last + (close - last) / (((r * r) * (r * r)) * (s.period_f() * 0.6));
        // On a steep drop the correction overshoots the close, past zero, or
        // to -infinity when r^4 underflows; the average then restarts from
        // the close so that it stays positive, finite and moving.
        if (!std::isfinite(v) || !(v > 0.0)) v = close;
        s.set_value(v);
        return v;
    }
    uint64_t warmup() const { return s.period(); }

    SmmaState s;
};

}  // namespace zorvik::types

ZORVIK_TYPE(McGinleyDynamic);
