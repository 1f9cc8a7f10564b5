/*
 * Filters the close recursively from the last two closes and the last two outputs. The first six
 * closes use a plain weighted average instead, which seeds the recursion with sensible values.
 * step hands the State to step_or_restart, and restart begins that seeding again with the same
 * alpha.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct InstantaneousTrendline {
    static constexpr Facts facts{
        .computes = "A two-pole trendline of the close that removes the dominant cycle.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "smoothing period, alpha 2 / (period + 1); 1 to MAX_PERIOD"}},
        .first = "at the first close",
    };

    static Result<InstantaneousTrendline, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        InstantaneousTrendline t;
        t.st.alpha = smoothing_factor(a.n(0));
        return t;
    }
    std::optional<double> step(double x) {
        return step_or_restart(st, [&](State& s) { return s.step(x); });
    }

    struct State {
        std::optional<double> p1;  // closes one and two steps back
        std::optional<double> p2;
        std::optional<double> it1;  // last two trendline values
        std::optional<double> it2;
        double alpha = 0.0;
        uint64_t count = 0;

        void restart() {
            // alpha comes from create and could not be recovered from the closes, so it is saved
            // across the reset.
            double a = alpha;
            *this = State{};
            alpha = a;
        }

        double step(double x) {
            ++count;
            // Copies of the two earlier closes, taken before the shift below overwrites them.
            std::optional<double> q1 = p1;
            std::optional<double> q2 = p2;
            p2 = p1;
            p1 = x;
            double it;
            if (count < 7) {
                // Missing closes are replaced by the current one, so the first output equals the
                // first close. Closes 10, 12, 16 then give (10 + 24 + 16) / 4 = 12.5 at the third.
                double a1 = q1.value_or(x);
                double a2 = q2.value_or(x);
                it = (a2 + (x + (a1 + a1))) * 0.25;
            } else {
                double a = alpha;
                double g = 1.0 - a;
                // The weights add up to 1, so a constant close is reproduced. With a = 0.5 they
                // are 0.4375 on x, 0.125 on q1, -0.3125 on q2, 1 on it1 and -0.25 on it2.
                it = ((*q1 * (a * (a * 0.5)) + x * (a + (a * a) * (-0.25))) - *q2 * (a + a * (a * (-0.75)))) +
                     (g + g) * *it1 - (g * g) * *it2;
            }
            // The older output must be moved first, or both slots would hold the new value.
            it2 = it1;
            it1 = it;
            return it;
        }

        // From the seventh close on, a step reads both closes and both
        // values back: each is held exactly once as many closes were seen.
        template <class V>
        void zv_fields(V& v) {
            v(p1, p2, it1, it2);
            v.same(alpha);
            v(count);
            // After one close p1 and it1 are held while p2 and it2 are empty; from the second
            // close on, the four are held together.
            v.check(count <= fields::kMostSteps && p1.has_value() == (count >= 1) &&
                        it1.has_value() == (count >= 1) && p2.has_value() == (count >= 2) &&
                        it2.has_value() == (count >= 2),
                    "a close count unlike the closes held");
        }
    };
    State st;
};

}  // namespace zorvik::types

ZORVIK_TYPE(InstantaneousTrendline);
