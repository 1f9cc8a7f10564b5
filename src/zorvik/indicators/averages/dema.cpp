// Double exponential moving average: 2 * e1 - e2 with e2 the EMA of e1.
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/ema.h"

namespace zorvik {
namespace {

class Dema final : public StreamingIndicator {
public:
    explicit Dema(uint64_t n) : period_(n), e1_(n), e2_(n) {}

    std::optional<double> update(const StepInput& in) override {
        auto e1 = e1_.push(in.candle->close);
        if (!e1) return std::nullopt;
        auto e2 = e2_.push(*e1);
        if (!e2) return std::nullopt;
        return (*e1 + *e1) - *e2;
    }
    std::size_t warmup_period() const override { return 2 * period_ - 1; }

private:
    uint64_t period_;
    EmaState e1_;
    EmaState e2_;
};

}  // namespace

BuildResult build_dema(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<Dema>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Dema", build_dema);
