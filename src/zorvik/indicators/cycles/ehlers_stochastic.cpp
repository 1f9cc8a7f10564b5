// "EhlersStochastic": a stochastic of the roofing-filtered close, smoothed
// over its last two readings.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/range_position.h"
#include "zorvik/steps/roofing.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

class EhlersStochastic final : public StreamingIndicator {
public:
    EhlersStochastic(const RoofingStep& roof, uint64_t period)
        : roof_(roof), range_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        auto f = roof_.step(*x);
        if (!f) return std::nullopt;
        range_.push(*f);
        if (!range_.full()) return std::nullopt;
        double s = range_position(*f, range_.lowest(), range_.highest());
        double value = prev_raw_ ? overflow_safe_midpoint(s, *prev_raw_) : s;
        prev_raw_ = s;
        return value;
    }

    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    RoofingStep roof_;
    WindowExtremes range_;
    uint64_t period_;
    std::optional<double> prev_raw_;
};

}  // namespace

BuildResult build_ehlers_stochastic(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    // The roofing stage is fixed: smoother period 10 under a 48-bar high-pass.
    auto roof = RoofingStep::create(10, 48);
    if (!roof) return p.fail(roof.error());
    return make_indicator<EhlersStochastic>(*roof, period);
}

}  // namespace zorvik

ZORVIK_REGISTER("EhlersStochastic", build_ehlers_stochastic);
