/*
 * Extracts the short cycle of the close by smoothing it over four closes and running a two-pole
 * recursion on the second difference of the smoothed values. Until that history exists, a plain
 * second difference of the raw closes stands in.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct CyberneticCycle {
    static constexpr Facts facts{
        .computes = "The two-pole high-pass cycle of the smoothed close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "smoothing period, alpha 2 / (period + 1); 1 to MAX_PERIOD"}},
        .first = "at the first close",
    };

    static Result<CyberneticCycle, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        CyberneticCycle t;
        t.st.alpha = smoothing_factor(a.n(0));
        return t;
    }
    std::optional<double> step(double x) {
        return step_or_restart(st, [&](State& s) { return s.step(x); });
    }

    struct State {
        std::optional<double> p1, p2, p3;  // previous closes, newest first
        std::optional<double> s0, s1, s2;  // last smoothed values, newest first
        std::optional<double> c1, c2;      // last cycle values, newest first
        double alpha = 0.0;

        // alpha is a setting, not history: State{} would reset it to 0, so it is carried across.
        void restart() {
            double a = alpha;
            *this = State{};
            alpha = a;
        }

        double step(double x) {
            std::optional<double> q1 = p1;
            std::optional<double> q2 = p2;
            std::optional<double> q3 = p3;
            p3 = p2;
            p2 = p1;
            p1 = x;
            double s = x;
            // Weights 1, 2, 2, 1 over 6: closes 1, 2, 3, 4 give 15 / 6 = 2.5.
            if (q1 && q2 && q3) s = (*q3 + ((*q2 + *q2) + (x + (*q1 + *q1)))) / 6.0;
            s2 = s1;
            s1 = s0;
            s0 = s;
            double cycle;
            // These are all set from the third close on, one close before the smoothing begins, so
            // the first recursion still works on raw closes.
            if (s1 && s2 && c1 && c2) {
                double a = alpha;
                double g = 1.0 - a;
                double t = a * (-0.5) + 1.0;
                cycle = (*c1 * (g + g) + (*s2 + (s - (*s1 + *s1))) * (t * t)) - *c2 * (g * g);
            } else {
                // Missing closes are replaced by x, so the first cycle is 0; closes 10 and 12 then
                // give (12 + (12 - 20)) * 0.25 = 1.
                double a1 = q1.value_or(x);
                double a2 = q2.value_or(x);
                cycle = (a2 + (x - (a1 + a1))) * 0.25;
            }
            c2 = c1;
            c1 = cycle;
            return cycle;
        }
    };
    State st;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CyberneticCycle);
