/*
 * Turns a stream of closes into a wave between -1 and 1. create derives the coefficients; step
 * high-passes the change from the previous close, smooths the result, and divides the mean of the
 * last three smoothed values by their RMS. State gathers what one step hands to the next, so a
 * restart can clear it in one go while the coefficients survive.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik::types {

struct EvenBetterSinewave {
    static constexpr Facts facts{
        .computes = "The super-smoothed one-pole high-pass of the close, its three-value mean over its RMS.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "duration", "high-pass period in bars, >= 1"},
                   {ParamKind::Int, "ss_period", "super smoother period, 1 to MAX_PERIOD"}},
        .first = "at the third close",
    };

    static Result<EvenBetterSinewave, IndicatorError> create(const Args& a) {
        uint64_t duration = a.n(0), ss_period = a.n(1);
        if (duration == 0 || ss_period == 0) return Err<IndicatorError>{zero_period()};
        if (ss_period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        EvenBetterSinewave t;
        t.st.smoother = SuperSmootherStep::of_period(static_cast<double>(ss_period));
        double phi = kTwoPi / static_cast<double>(duration);
        // A duration of 12 gives phi = 30 degrees and alpha = (1 - 0.5) / 0.866 = 0.577.
        t.st.alpha = (1.0 - std::sin(phi)) / std::cos(phi);
        return t;
    }

    // A close whose high-pass is not finite (a jump past the range of a
    // double) is refused and changes nothing. Should the smoother or the wave
    // overflow instead, the filter starts over with the next close.
    std::optional<double> step(double x) {
        double hp = 0.0;
        // The change in the close is weighted by the midpoint of alpha and 1, 0.789 for alpha
        // 0.577. The first close has no predecessor, so its high-pass is 0.
        if (st.prev) hp = st.alpha * st.hp + (x - *st.prev) * overflow_safe_midpoint(st.alpha, 1.0);
        if (!std::isfinite(hp)) return std::nullopt;
        bool warming = false;
        std::optional<double> v = step_or_restart(st, [&](State& s) {
            s.prev = x;
            s.hp = hp;
            double f = s.smoother.step(hp);
            if (!std::isfinite(f)) return f;
            s.f2 = s.f1;
            s.f1 = s.f0;
            s.f0 = f;
            // f2 is filled at the third close. Until then the 0.0 is a placeholder that lets the
            // new state be kept, and the warming flag turns it into no value after the call.
            if (!s.f1 || !s.f2) {
                warming = true;
                return 0.0;
            }
            double f0 = *s.f0, f1 = *s.f1, f2 = *s.f2;
            double wave = (f2 + (f0 + f1)) / 3.0;
            double pwr = (f2 * f2 + (f0 * f0 + f1 * f1)) / 3.0;
            // A flat close smooths to zeros, which would make the ratio 0 / 0.
            if (!(pwr > 0.0)) return 0.0;
            double value = wave / std::sqrt(pwr);
            // The smoothed values 1, 2, 3 give 2 / 2.160 = 0.926. A mean cannot exceed its RMS in
            // size, so the clamp trims rounding; a NaN goes round it to stay visible as a failed
            // step.
            return std::isnan(value) ? value : at_most(at_least(value, -1.0), 1.0);
        });
        if (warming) return std::nullopt;
        return v;
    }
    uint64_t warmup() const { return 3; }

    struct State {
        SuperSmootherStep smoother;
        std::optional<double> prev;        // previous close
        std::optional<double> f0, f1, f2;  // last smoothed values, newest first
        double alpha = 0.0;
        double hp = 0.0;

        // Forgets the closes and values seen; the coefficients stay.
        void restart() {
            smoother.restart();
            prev.reset();
            f0.reset();
            f1.reset();
            f2.reset();
            hp = 0.0;
        }
    };
    State st;
};

}  // namespace zorvik::types

ZORVIK_TYPE(EvenBetterSinewave);
