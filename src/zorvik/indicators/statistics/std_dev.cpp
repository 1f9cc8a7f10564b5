#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct StdDev {
    static constexpr Facts facts{
        .computes = "Rolling population standard deviation of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<StdDev, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return StdDev{RollingMoments(static_cast<std::size_t>(a.n(0)), false), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        if (!m.full()) return std::nullopt;
        return std::sqrt(m.variance());
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(StdDev);
