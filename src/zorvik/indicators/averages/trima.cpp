// "Trima": triangular moving average, a simple average of a simple average.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/sma.h"

namespace zorvik {
namespace {

class Trima final : public StreamingIndicator {
public:
    explicit Trima(uint64_t period) : first_(period - period / 2), second_(period / 2 + 1), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        auto inner = first_.update(*close);
        if (!inner) return std::nullopt;
        return second_.update(*inner);
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    SmaState first_;
    SmaState second_;
    uint64_t period_;
};

}  // namespace

BuildResult build_trima(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<Trima>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Trima", build_trima);
