// Average directional index, with the two directional indicators.
#include <optional>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/directional.h"

namespace zorvik {
namespace {

class Adx final : public StreamingIndicator {
public:
    explicit Adx(uint64_t n) : core_(n) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        auto v = core_.update(*bar);
        if (!v) return std::nullopt;
        outputs_.clear();
        outputs_.push("plus_di", v->plus_di);
        outputs_.push("minus_di", v->minus_di);
        outputs_.push("adx", v->adx);
        return v->plus_di;
    }
    std::span<const OutputPair> outputs() const override { return outputs_.view(); }
    std::size_t warmup_period() const override { return 2 * core_.period(); }

private:
    AdxCore core_;
    OutputList<3> outputs_;
};

}  // namespace

BuildResult build_adx(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<Adx>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Adx", build_adx);
