// The two-pole super smoother step, run on the close by "SuperSmoother" and on
// derived series by the roofing filter and several cycle oscillators.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"

namespace zorvik {

// sqrt(2) * pi: the smoother's angle constant (angle = constant / period).
inline constexpr double kSuperSmootherAngle = 4.442882938158366;

class SuperSmootherStep {
public:
    SuperSmootherStep() = default;

    // Coefficients for the angle x (kSuperSmootherAngle over the period):
    // a = exp(-x), c2 = cos(x) * 2a, c3 = -a^2, c1 = 1 - c2 - c3.
    static SuperSmootherStep with_angle(double x) {
        SuperSmootherStep s;
        double a = std::exp(-x);
        s.c2_ = std::cos(x) * (a + a);
        s.c3_ = -(a * a);
        s.c1_ = (1.0 - s.c2_) - s.c3_;
        return s;
    }
    static SuperSmootherStep of_period(double period) { return with_angle(kSuperSmootherAngle / period); }

    // One value in, one smoothed value out. The first two values pass through
    // unchanged; from the third on the recursion runs on the midpoint of the
    // last two inputs. Poles lie inside the unit circle for every period, so
    // only inputs near the overflow limit can make the result non-finite.
    double step(double u) {
        double f = u;
        if (prev_ && filt1_ && filt2_)
            f = (overflow_safe_midpoint(u, *prev_) * c1_ + *filt1_ * c2_) + *filt2_ * c3_;
        filt2_ = filt1_;
        filt1_ = f;
        prev_ = u;
        return f;
    }

    // Forgets the inputs and outputs seen; the coefficients stay.
    void restart() {
        prev_.reset();
        filt1_.reset();
        filt2_.reset();
    }

    double c1() const { return c1_; }
    double c2() const { return c2_; }
    double c3() const { return c3_; }

private:
    std::optional<double> prev_;
    std::optional<double> filt1_;
    std::optional<double> filt2_;
    double c1_ = 1.0;
    double c2_ = 0.0;
    double c3_ = 0.0;
    ZV_FIELDS(prev_, filt1_, filt2_, c1_, c2_, c3_)
};

}  // namespace zorvik
