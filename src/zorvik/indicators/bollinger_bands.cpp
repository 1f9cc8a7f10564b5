// Bollinger bands: mean of the last `period` closes plus and minus k
// population standard deviations.
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik {
namespace {

// Serves the bands through the StreamingIndicator interface: update returns the upper band and
// stores all four values by name for outputs to show.
class BollingerBands final : public StreamingIndicator {
public:
    explicit BollingerBands(BollingerCore core) : core_(std::move(core)) {}

    std::optional<double> update(const StepInput& in) override {
        // The candle is dereferenced without a test, so the caller has to supply one.
        auto b = core_.update(in.candle->close);
        if (!b) return std::nullopt;
        // Clearing first keeps the list at four entries, its declared capacity, instead of adding
        // four on every step.
        outputs_.clear();
        outputs_.push("upper", b->upper);
        outputs_.push("middle", b->middle);
        outputs_.push("lower", b->lower);
        outputs_.push("stddev", b->stddev);
        return b->upper;
    }
    // This is a view into outputs_, so the next update that yields a value changes what it shows.
    std::span<const OutputPair> outputs() const override { return outputs_.view(); }
    std::size_t warmup_period() const override { return core_.period(); }

private:
    OutputList<4> outputs_;
    BollingerCore core_;
};

}  // namespace

BuildResult build_bollinger_bands(const Params& p) {
    ZV_TRY(BollingerCore core, read_bollinger_core(p));
    return make_indicator<BollingerBands>(std::move(core));
}

}  // namespace zorvik

ZORVIK_REGISTER("BollingerBands", build_bollinger_bands);
