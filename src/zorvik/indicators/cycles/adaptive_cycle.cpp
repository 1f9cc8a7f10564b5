// Half the dominant-cycle period as a whole look-back length of 3 to 25 bars.
#include <cmath>

#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {
namespace {

class AdaptiveCycle final : public StreamingIndicator {
public:
    std::optional<double> update(const StepInput& in) override {
        std::optional<double> sp = cycle_.update(in.candle->close);
        if (!sp) return std::nullopt;
        double v = std::round(*sp * 0.5);  // halves away from zero
        if (v < 3.0) v = 3.0;
        if (v > 25.0) v = 25.0;
        return v;
    }

    std::size_t warmup_period() const override { return DominantCycleStep::kWarmup; }

private:
    DominantCycleStep cycle_;
};

}  // namespace

BuildResult build_adaptive_cycle(const Params&) { return make_indicator<AdaptiveCycle>(); }

}  // namespace zorvik

ZORVIK_REGISTER("AdaptiveCycle", build_adaptive_cycle);
