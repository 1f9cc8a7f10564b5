// "Vwma": volume-weighted moving average of the close over `period` bars.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/vwma.h"

namespace zorvik {
namespace {

class Vwma final : public StreamingIndicator {
public:
    Vwma(VwmaState state, uint64_t period) : state_(std::move(state)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        return state_.update(bar->close, bar->volume);
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    VwmaState state_;
    uint64_t period_;
};

}  // namespace

BuildResult build_vwma(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    auto state = VwmaState::create(period);
    if (!state) return p.fail(state.error());
    return make_indicator<Vwma>(std::move(state).value(), period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Vwma", build_vwma);
