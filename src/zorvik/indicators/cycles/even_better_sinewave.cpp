// "EvenBetterSinewave": the super-smoothed one-pole high-pass of the close,
// its three-value mean over its RMS.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {
namespace {

class EvenBetterSinewave final : public StreamingIndicator {
public:
    EvenBetterSinewave(uint64_t duration, uint64_t ss_period) {
        st_.smoother = SuperSmootherStep::of_period(static_cast<double>(ss_period));
        double phi = 6.283185307179586 / static_cast<double>(duration);
        st_.alpha = (1.0 - std::sin(phi)) / std::cos(phi);
    }

    // A close whose high-pass is not finite (a jump past the range of a
    // double) is refused and changes nothing. Should the smoother or the wave
    // overflow instead, the filter starts over with the next close.
    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        State s = st_;
        double hp = 0.0;
        if (s.prev) hp = s.alpha * s.hp + (*x - *s.prev) * overflow_safe_midpoint(s.alpha, 1.0);
        if (!std::isfinite(hp)) return std::nullopt;
        s.prev = *x;
        s.hp = hp;
        double f = s.smoother.step(hp);
        if (!std::isfinite(f)) return restart();
        s.f2 = s.f1;
        s.f1 = s.f0;
        s.f0 = f;
        if (!s.f1 || !s.f2) {
            st_ = s;
            return std::nullopt;
        }
        double f0 = *s.f0, f1 = *s.f1, f2 = *s.f2;
        double wave = (f2 + (f0 + f1)) / 3.0;
        double pwr = (f2 * f2 + (f0 * f0 + f1 * f1)) / 3.0;
        double value = 0.0;
        if (pwr > 0.0) {
            value = wave / std::sqrt(pwr);
            if (std::isnan(value)) return restart();
            value = at_most(at_least(value, -1.0), 1.0);
        }
        st_ = s;
        return value;
    }

    std::size_t warmup_period() const override { return 3; }

private:
    std::nullopt_t restart() {
        st_.smoother.restart();
        st_.prev.reset();
        st_.f0.reset();
        st_.f1.reset();
        st_.f2.reset();
        st_.hp = 0.0;
        return std::nullopt;
    }

    struct State {
        SuperSmootherStep smoother;
        std::optional<double> prev;        // previous close
        std::optional<double> f0, f1, f2;  // last smoothed values, newest first
        double alpha = 0.0;
        double hp = 0.0;
    };
    State st_;
};

}  // namespace

BuildResult build_even_better_sinewave(const Params& p) {
    ZV_TRY(uint64_t duration, p.positive_int(0));
    ZV_TRY(uint64_t ss_period, p.positive_int(1));
    if (duration == 0 || ss_period == 0) return p.fail(zero_period());
    if (ss_period > MAX_PERIOD) return p.fail(invalid_period(kMaxPeriodMessage));
    return make_indicator<EvenBetterSinewave>(duration, ss_period);
}

}  // namespace zorvik

ZORVIK_REGISTER("EvenBetterSinewave", build_even_better_sinewave);
