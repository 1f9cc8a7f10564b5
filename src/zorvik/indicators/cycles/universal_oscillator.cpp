// "UniversalOscillator": the super-smoothed two-bar change of the close over
// its decaying peak.
#include <algorithm>
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {
namespace {

class UniversalOscillator final : public StreamingIndicator {
public:
    explicit UniversalOscillator(uint64_t period) : smoother_(SuperSmootherStep::of_period(static_cast<double>(period))) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        if (!x2_) {
            x2_ = x1_;
            x1_ = *x;
            return std::nullopt;
        }
        // A change beyond the range of a double is refused whole: no value,
        // nothing changes (reporting the last value again would pass a stale
        // number off as this step's). Should the smoother overflow instead,
        // its memory is useless and the oscillator starts over with the next
        // close.
        double wn = (*x - *x2_) * 0.5;
        if (!std::isfinite(wn)) return std::nullopt;
        SuperSmootherStep smoother = smoother_;
        double f = smoother.step(wn);
        if (!std::isfinite(f)) {
            smoother_.restart();
            x1_.reset();
            x2_.reset();
            last_.reset();
            peak_ = 0.0;
            return std::nullopt;
        }
        double peak = std::max(std::fabs(f), 0.991 * peak_);
        double value = peak > 0.0 ? at_most(at_least(f / peak, -1.0), 1.0) : 0.0;
        smoother_ = smoother;
        peak_ = peak;
        x2_ = x1_;
        x1_ = *x;
        last_ = value;
        return value;
    }

    std::size_t warmup_period() const override { return 3; }

private:
    SuperSmootherStep smoother_;
    std::optional<double> x1_;  // previous two closes
    std::optional<double> x2_;
    std::optional<double> last_;
    double peak_ = 0.0;
};

}  // namespace

BuildResult build_universal_oscillator(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<UniversalOscillator>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("UniversalOscillator", build_universal_oscillator);
