// "SineWeightedMa": moving average weighted by the first half-wave of a sine.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/weighted_window.h"

namespace zorvik {
namespace {

constexpr double kPi = 3.141592653589793;

class SineWeightedMa final : public StreamingIndicator {
public:
    explicit SineWeightedMa(uint64_t period)
        : window_(static_cast<std::size_t>(period)), period_(period), denom_(static_cast<double>(period) + 1.0) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        auto weight = [this](std::size_t i) { return std::sin((static_cast<double>(i + 1) * kPi) / denom_); };
        if (!window_.push(*close, weight)) return std::nullopt;
        return window_.weighted_sum(-0.0) / window_.weight_sum();
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    WeightedWindow window_;
    uint64_t period_;
    double denom_;
};

}  // namespace

BuildResult build_sine_weighted_ma(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<SineWeightedMa>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("SineWeightedMa", build_sine_weighted_ma);
