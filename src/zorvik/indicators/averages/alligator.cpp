// Alligator: jaw, teeth and lips, smoothed averages of the median price.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/alligator.h"

namespace zorvik {
namespace {

class Alligator final : public StreamingIndicator {
public:
    explicit Alligator(AlligatorState s) : s_(s) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        auto lines = s_.update(bar->high, bar->low);
        if (!lines) return std::nullopt;
        out_.clear();
        out_.push("jaw", (*lines)[0]);
        out_.push("teeth", (*lines)[1]);
        out_.push("lips", (*lines)[2]);
        return (*lines)[0];
    }
    std::span<const OutputPair> outputs() const override { return out_.view(); }
    std::size_t warmup_period() const override { return s_.warmup_period(); }

private:
    AlligatorState s_;
    OutputList<3> out_;
};

}  // namespace

BuildResult build_alligator(const Params& p) {
    ZV_TRY(AlligatorState s, AlligatorState::from_params(p));
    return make_indicator<Alligator>(s);
}

}  // namespace zorvik

ZORVIK_REGISTER("Alligator", build_alligator);
