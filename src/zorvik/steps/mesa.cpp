#include "zorvik/steps/mesa.h"

#include <cmath>

#include "zorvik/math/constants.h"
#include "zorvik/math/float_bounds.h"

namespace zorvik {

Result<MesaState, IndicatorError> MesaState::create(double fast_limit, double slow_limit) {
    if (!(0.0 < slow_limit && slow_limit <= fast_limit && fast_limit <= 1.0))
        return Err<IndicatorError>{
            invalid_period("fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1")};
    return MesaState(fast_limit, slow_limit);
}

std::optional<std::pair<double, double>> MesaState::update(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    HilbertStep st = front_.update(x);
    // Until the smoothed list is full both lines follow the smoothed price.
    if (st.stage == HilbertStep::kSmooth) {
        if (std::isfinite(st.smooth)) {
            mama_ = st.smooth;
            fama_ = st.smooth;
        }
        return std::nullopt;
    }
    if (!st.complete()) return std::nullopt;

    double ph = phase_;
    if (std::fabs(st.i1) > kEps) ph = std::atan(st.q1 / st.i1) * kRadToDeg;
    double delta = at_least(phase_ - ph, 1.0);
    // Outsized closes can leave non-finite values in the front end's lists
    // for a few steps; none of them is kept in the lines or the phase.
    if (std::isfinite(ph)) phase_ = ph;

    double alpha = at_least(fast_limit_ / delta, slow_limit_);
    double mama = x * alpha + mama_ * (1.0 - alpha);
    double fama = fama_ * (1.0 - 0.5 * alpha) + (0.5 * alpha) * mama;
    if (!std::isfinite(mama) || !std::isfinite(fama)) return std::nullopt;
    mama_ = mama;
    fama_ = fama;
    if (front_.count() < kWarmup) return std::nullopt;
    return std::make_pair(mama_, fama_);
}

}  // namespace zorvik
