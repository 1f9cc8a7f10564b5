// "Wma": linearly weighted moving average of the close.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/wma.h"

namespace zorvik {
namespace {

class Wma final : public StreamingIndicator {
public:
    explicit Wma(WmaState state) : state_(std::move(state)) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        return state_.update(*close);
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(state_.period()); }

private:
    WmaState state_;
};

}  // namespace

BuildResult build_wma(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    auto state = WmaState::create(period);
    if (!state) return p.fail(state.error());
    return make_indicator<Wma>(std::move(state).value());
}

}  // namespace zorvik

ZORVIK_REGISTER("Wma", build_wma);
