// The two-pole high-pass step behind "HighpassFilter", "Decycler" and both
// halves of "DecyclerOscillator".
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"

namespace zorvik {

// 0.707 * 2 * pi: the high-pass angle constant (angle = constant / period).
inline constexpr double kHighpassAngle = 4.442212012175967;

// One-pole high-pass alpha for the angle w: (cos w + sin w - 1) / cos w.
inline double highpass_alpha(double w) {
    double s = std::sin(w);
    double c = std::cos(w);
    return ((c + s) + (-1.0)) / c;
}

// The recursion has a double pole at 1 - alpha. For a period of 1 alpha is
// about 8.35 and the output grows without bound on any non-constant series;
// from period 2 on |1 - alpha| < 1. `message` names the parameter.
inline std::optional<IndicatorError> check_highpass_period(uint64_t period, const char* message) {
    if (period < 2) return invalid_parameter(message);
    return std::nullopt;
}

class HighpassStep {
public:
    HighpassStep() = default;
    // For a checked period (2..MAX_PERIOD).
    explicit HighpassStep(uint64_t period) : alpha_(highpass_alpha(kHighpassAngle / static_cast<double>(period))) {}

    // One close in, the high-pass value out (0.0 for the first two closes).
    double step(double x) {
        double hp = 0.0;
        if (x1_ && x2_) {
            double g = 1.0 - alpha_;
            double t = alpha_ * (-0.5) + 1.0;
            double k = t * t;
            hp = (hp1_ * (2.0 * g) + ((x - (*x1_ + *x1_)) + *x2_) * k) - hp2_ * (g * g);
        }
        hp2_ = hp1_;
        hp1_ = hp;
        x2_ = x1_;
        x1_ = x;
        return hp;
    }

    // Forgets the closes and values seen; alpha stays.
    void restart() {
        x1_.reset();
        x2_.reset();
        hp1_ = 0.0;
        hp2_ = 0.0;
    }

    double alpha() const { return alpha_; }

private:
    std::optional<double> x1_;
    std::optional<double> x2_;
    double alpha_ = 0.0;
    double hp1_ = 0.0;
    double hp2_ = 0.0;
    ZV_FIELDS(x1_, x2_, alpha_, hp1_, hp2_)
};

}  // namespace zorvik
