// The two-pole band-pass step of "BandpassFilter" and
// "EmpiricalModeDecomposition".
#pragma once

#include <cmath>
#include <optional>

#include "zorvik/kit/fields.h"

namespace zorvik {

class BandpassStep {
public:
    BandpassStep() = default;
    // beta = cos(2 pi / period); alpha = g - sqrt(g^2 - 1) with
    // g = 1 / cos(bandwidth angle).
    BandpassStep(double beta, double g) : beta_(beta), alpha_(g - std::sqrt(g * g + (-1.0))) {}

    // The product of the recursion's two poles is alpha, and with |beta| <= 1
    // both lie on or inside the unit circle exactly when |alpha| <= 1 (a
    // bandwidth angle whose cosine is positive, or alpha exactly -1).
    bool stable() const { return std::fabs(alpha_) <= 1.0; }

    // One close in, the band-pass value out (0.0 until two earlier closes
    // are held).
    double step(double x) {
        double bp = 0.0;
        if (x2_) bp = ((x - *x2_) * ((1.0 - alpha_) * 0.5) + (beta_ * (alpha_ + 1.0)) * bp1_) - alpha_ * bp2_;
        x2_ = x1_;
        x1_ = x;
        bp2_ = bp1_;
        bp1_ = bp;
        return bp;
    }

    // Forgets the closes and values seen; the coefficients stay.
    void restart() {
        x1_.reset();
        x2_.reset();
        bp1_ = 0.0;
        bp2_ = 0.0;
    }

    double alpha() const { return alpha_; }
    double beta() const { return beta_; }

private:
    std::optional<double> x1_;
    std::optional<double> x2_;
    double beta_ = 0.0;
    double alpha_ = 0.0;
    double bp1_ = 0.0;
    double bp2_ = 0.0;
    ZV_PARAMS_AND_FIELDS((beta_, alpha_), x1_, x2_, bp1_, bp2_)
};

}  // namespace zorvik
