#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik::types {

struct UniversalOscillator {
    static constexpr Facts facts{
        .computes = "The super-smoothed two-bar change of the close over its decaying peak.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "super smoother period, 1 to MAX_PERIOD"}},
        .first = "at the third close",
    };

    static Result<UniversalOscillator, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        UniversalOscillator t;
        t.st.smoother = SuperSmootherStep::of_period(static_cast<double>(a.n(0)));
        return t;
    }
    std::optional<double> step(double x) {
        if (!st.x2) {
            st.x2 = st.x1;
            st.x1 = x;
            return std::nullopt;
        }
        // A change beyond the range of a double is refused whole: no value,
        // nothing changes (reporting the last value again would pass a stale
        // number off as this step's). Should the smoother overflow instead,
        // its memory is useless and the oscillator starts over with the next
        // close.
        double wn = (x - *st.x2) * 0.5;
        if (!std::isfinite(wn)) return std::nullopt;
        return step_or_restart(st, [&](State& s) {
            double f = s.smoother.step(wn);
            if (!std::isfinite(f)) return f;
            double p = std::max(std::fabs(f), 0.991 * s.peak);
            double value = p > 0.0 ? at_most(at_least(f / p, -1.0), 1.0) : 0.0;
            s.peak = p;
            s.x2 = s.x1;
            s.x1 = x;
            return value;
        });
    }
    uint64_t warmup() const { return 3; }

    struct State {
        SuperSmootherStep smoother;
        std::optional<double> x1;  // previous two closes
        std::optional<double> x2;
        double peak = 0.0;

        // Forgets the closes and values seen; the coefficients stay.
        void restart() {
            smoother.restart();
            x1.reset();
            x2.reset();
            peak = 0.0;
        }
    };
    State st;
};

}  // namespace zorvik::types

ZORVIK_TYPE(UniversalOscillator);
