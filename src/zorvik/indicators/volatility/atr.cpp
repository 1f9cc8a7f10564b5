// Average true range: Wilder average of the true range.
#include <optional>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/wilder.h"

namespace zorvik {
namespace {

class Atr final : public StreamingIndicator {
public:
    explicit Atr(AtrState s) : state_(std::move(s)) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        return state_.update(*bar);
    }
    std::size_t warmup_period() const override { return state_.period(); }

private:
    AtrState state_;
};

}  // namespace

BuildResult build_atr(const Params& p) {
    ZV_TRY(uint64_t n, p.positive_int(0));
    ZV_TRY(AtrState state, p.adapt(AtrState::create(n)));
    return make_indicator<Atr>(std::move(state));
}

}  // namespace zorvik

ZORVIK_REGISTER("Atr", build_atr);
