// Sine of the close's dominant-cycle phase.
#include <cmath>

#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {
namespace {

class SineWave final : public StreamingIndicator {
public:
    std::optional<double> update(const StepInput& in) override {
        std::optional<double> ph = phase_.update(in.candle->close);
        if (!ph) return std::nullopt;
        return std::sin(*ph * 0.017453292519943295);
    }

    std::size_t warmup_period() const override { return DcPhaseStep::kWarmup; }

private:
    DcPhaseStep phase_;
};

}  // namespace

BuildResult build_sine_wave(const Params&) { return make_indicator<SineWave>(); }

}  // namespace zorvik

ZORVIK_REGISTER("SineWave", build_sine_wave);
