// Triple exponential moving average: 3 * e1 - 3 * e2 + e3 over a chain of
// three EMAs.
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/ema.h"

namespace zorvik {
namespace {

class Tema final : public StreamingIndicator {
public:
    explicit Tema(uint64_t n) : period_(n), e1_(n), e2_(n), e3_(n) {}

    std::optional<double> update(const StepInput& in) override {
        auto e1 = e1_.push(in.candle->close);
        if (!e1) return std::nullopt;
        auto e2 = e2_.push(*e1);
        if (!e2) return std::nullopt;
        auto e3 = e3_.push(*e2);
        if (!e3) return std::nullopt;
        return (*e1 * 3.0 - *e2 * 3.0) + *e3;
    }
    std::size_t warmup_period() const override { return 3 * period_ - 2; }

private:
    uint64_t period_;
    EmaState e1_;
    EmaState e2_;
    EmaState e3_;
};

}  // namespace

BuildResult build_tema(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<Tema>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Tema", build_tema);
