// "UniversalOscillator": the super-smoothed two-bar change of the close over
// its decaying peak.
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik::types {

struct UniversalOscillator {
    static constexpr Facts facts{
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "super smoother period, 1 to MAX_PERIOD"}},
        .first = "at the third close",
    };

    static Result<UniversalOscillator, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        UniversalOscillator t;
        t.smoother = SuperSmootherStep::of_period(static_cast<double>(a.n(0)));
        return t;
    }
    std::optional<double> step(double x) {
        if (!x2) {
            x2 = x1;
            x1 = x;
            return std::nullopt;
        }
        // A change beyond the range of a double is refused whole: no value,
        // nothing changes (reporting the last value again would pass a stale
        // number off as this step's). Should the smoother overflow instead,
        // its memory is useless and the oscillator starts over with the next
        // close.
        double wn = (x - *x2) * 0.5;
        if (!std::isfinite(wn)) return std::nullopt;
        SuperSmootherStep next = smoother;
        double f = next.step(wn);
        if (!std::isfinite(f)) {
            smoother.restart();
            x1.reset();
            x2.reset();
            peak = 0.0;
            return std::nullopt;
        }
        double p = std::max(std::fabs(f), 0.991 * peak);
        double value = p > 0.0 ? at_most(at_least(f / p, -1.0), 1.0) : 0.0;
        smoother = next;
        peak = p;
        x2 = x1;
        x1 = x;
        return value;
    }
    uint64_t warmup() const { return 3; }

    SuperSmootherStep smoother;
    std::optional<double> x1;  // previous two closes
    std::optional<double> x2;
    double peak = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(UniversalOscillator);
