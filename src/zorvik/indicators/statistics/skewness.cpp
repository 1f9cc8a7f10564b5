/*
 * Each close goes into one set of rolling moments, and once the window is full the skewness is
 * read from them.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct Skewness {
    static constexpr Facts facts{
        .computes = "Rolling population skewness of the close; 0.0 for a flat window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 3 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Skewness, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        // Two values lie evenly about their mean, so a window of 2 could show no skew; a period of
        // 0 is refused here too.
        if (n < 3) return Err<IndicatorError>{invalid_period("skewness needs period >= 3")};
        if (n > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return Skewness{RollingMoments(static_cast<std::size_t>(a.n(0)), true), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        // With a period of 3, the first two closes give nothing.
        if (!m.full()) return std::nullopt;
        return m.skewness();
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Skewness);
