// Gator oscillator: the distances between the Alligator's lines, the jaw to
// teeth gap above zero and the teeth to lips gap below it.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/alligator.h"

namespace zorvik {
namespace {

class GatorOscillator final : public StreamingIndicator {
public:
    explicit GatorOscillator(AlligatorState s) : s_(s) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        auto lines = s_.update(bar->high, bar->low);
        if (!lines) return std::nullopt;
        auto [jaw, teeth, lips] = *lines;
        double upper = std::fabs(jaw - teeth);
        double lower = -std::fabs(teeth - lips);
        out_.clear();
        out_.push("upper", upper);
        out_.push("lower", lower);
        return upper;
    }
    std::span<const OutputPair> outputs() const override { return out_.view(); }
    std::size_t warmup_period() const override { return s_.warmup_period(); }

private:
    AlligatorState s_;
    OutputList<2> out_;
};

}  // namespace

BuildResult build_gator_oscillator(const Params& p) {
    ZV_TRY(AlligatorState s, AlligatorState::from_params(p));
    return make_indicator<GatorOscillator>(s);
}

}  // namespace zorvik

ZORVIK_REGISTER("GatorOscillator", build_gator_oscillator);
