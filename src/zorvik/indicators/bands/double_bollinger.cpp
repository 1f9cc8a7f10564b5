// Double Bollinger bands: outer bands at k_outer and inner bands at k_inner
// standard deviations around one mean.
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik {
namespace {

class DoubleBollinger final : public StreamingIndicator {
public:
    DoubleBollinger(uint64_t period, double k_inner, double k_outer)
        : k_inner_(k_inner), core_(period, k_outer) {}

    std::optional<double> update(const StepInput& in) override {
        auto b = core_.update(in.candle->close);
        if (!b) return std::nullopt;
        double inner = b->stddev * k_inner_;
        outputs_.clear();
        outputs_.push("upper_outer", b->upper);
        outputs_.push("upper_inner", b->middle + inner);
        outputs_.push("middle", b->middle);
        outputs_.push("lower_inner", b->middle - inner);
        outputs_.push("lower_outer", b->lower);
        return b->upper;
    }
    std::span<const OutputPair> outputs() const override { return outputs_.view(); }
    std::size_t warmup_period() const override { return core_.period(); }

private:
    OutputList<5> outputs_;
    double k_inner_;
    BollingerCore core_;
};

}  // namespace

BuildResult build_double_bollinger(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(double k_inner, p.f64(1));
    ZV_TRY(double k_outer, p.f64(2));
    if (!(k_inner > 0.0) || !(k_outer > 0.0)) return p.fail(non_positive_multiplier());
    if (!(k_outer > k_inner)) return p.fail(invalid_period("double bollinger requires k_outer > k_inner"));
    if (auto e = check_period(period)) return p.fail(*e);
    return make_indicator<DoubleBollinger>(period, k_inner, k_outer);
}

}  // namespace zorvik

ZORVIK_REGISTER("DoubleBollinger", build_double_bollinger);
