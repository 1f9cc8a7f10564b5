// True range of each bar against the previous close.
#include <optional>

#include "zorvik/candle.h"
#include "zorvik/factory.h"

namespace zorvik {
namespace {

class TrueRange final : public StreamingIndicator {
public:
    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        double tr = true_range(bar->high, bar->low, prev_close_);
        prev_close_ = bar->close;
        return tr;
    }

private:
    std::optional<double> prev_close_;
};

}  // namespace

BuildResult build_true_range(const Params&) { return make_indicator<TrueRange>(); }

}  // namespace zorvik

ZORVIK_REGISTER("TrueRange", build_true_range);
