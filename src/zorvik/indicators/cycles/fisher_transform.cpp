// "FisherTransform": the Fisher transform of the close's smoothed position in
// its rolling range.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/steps/range_position.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

class FisherTransform final : public StreamingIndicator {
public:
    explicit FisherTransform(uint64_t period) : range_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        range_.push(*x);
        if (!range_.full()) return std::nullopt;
        double r = range_position(*x, range_.lowest(), range_.highest());
        v_ = std::fma(r, 0.33, v_ * 0.67);
        v_ = at_most(at_least(v_, -0.999), 0.999);
        double h = last_ ? *last_ * 0.5 : 0.0;
        double fisher = std::fma(std::log((v_ + 1.0) / (1.0 - v_)), 0.5, h);
        last_ = fisher;
        return fisher;
    }

    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    WindowExtremes range_;
    std::optional<double> last_;
    uint64_t period_;
    double v_ = 0.0;
};

}  // namespace

BuildResult build_fisher_transform(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<FisherTransform>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("FisherTransform", build_fisher_transform);
