// The roofing filter step: a one-pole high-pass followed by a super smoother.
// Run by "RoofingFilter", "EhlersStochastic" and "AutocorrelationPeriodogram".
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/highpass.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {

class RoofingStep {
public:
    RoofingStep() = default;

    // Checks, in order: either period 0; lp_period >= hp_period; lp_period
    // above MAX_PERIOD. hp_period has no upper bound: nothing is sized by it.
    static Result<RoofingStep, IndicatorError> create(uint64_t lp_period, uint64_t hp_period) {
        if (lp_period == 0 || hp_period == 0) return Err<IndicatorError>{zero_period()};
        if (lp_period >= hp_period)
            return Err<IndicatorError>{invalid_period("lp_period must be strictly less than hp_period")};
        if (lp_period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        RoofingStep r;
        r.smoother_ = SuperSmootherStep::of_period(static_cast<double>(lp_period));
        r.alpha_ = highpass_alpha(kTwoPi / static_cast<double>(hp_period));
        return r;
    }

    // One close in; the smoothed high-pass out. A close whose high-pass is
    // not finite (a jump past the range of a double) is refused and changes
    // nothing. Should the smoother overflow instead, its memory is useless:
    // the filter starts over with the next close. Either way no infinity or
    // NaN is kept.
    std::optional<double> step(double x) {
        double hp = 0.0;
        if (prev_) hp = (1.0 - alpha_) * hp_ + (x - *prev_) * (alpha_ * (-0.5) + 1.0);
        if (!std::isfinite(hp)) return std::nullopt;
        return step_or_restart(*this, [&](RoofingStep& r) {
            r.hp_ = hp;
            r.prev_ = x;
            return r.smoother_.step(hp);
        });
    }

    // Forgets the closes and values seen; the coefficients stay.
    void restart() {
        prev_.reset();
        smoother_.restart();
        hp_ = 0.0;
    }

    const SuperSmootherStep& smoother() const { return smoother_; }
    double alpha() const { return alpha_; }

private:
    std::optional<double> prev_;
    SuperSmootherStep smoother_;
    double alpha_ = 0.0;
    double hp_ = 0.0;
    ZV_FIELDS(prev_, smoother_, alpha_, hp_)
};

}  // namespace zorvik
