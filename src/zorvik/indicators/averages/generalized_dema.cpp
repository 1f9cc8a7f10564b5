// Generalized DEMA: e1 * (a + 1) - e2 * a with volume factor a.
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/ema.h"

namespace zorvik {
namespace {

class GeneralizedDema final : public StreamingIndicator {
public:
    GeneralizedDema(uint64_t n, double a) : period_(n), a_(a), e1_(n), e2_(n) {}

    std::optional<double> update(const StepInput& in) override {
        auto e1 = e1_.push(in.candle->close);
        if (!e1) return std::nullopt;
        auto e2 = e2_.push(*e1);
        if (!e2) return std::nullopt;
        return *e1 * (a_ + 1.0) - *e2 * a_;
    }
    std::size_t warmup_period() const override { return 2 * period_ - 1; }

private:
    uint64_t period_;
    double a_;
    EmaState e1_;
    EmaState e2_;
};

}  // namespace

BuildResult build_generalized_dema(const Params& p) {
    ZV_TRY(uint64_t n, p.positive_int(0));
    ZV_TRY(double a, p.f64(1));
    if (auto e = check_period(n)) return p.fail(*e);
    if (!(a >= 0.0 && a <= 1.0)) return p.fail(invalid_period("GD volume factor must be a finite value in [0.0, 1.0]"));
    return make_indicator<GeneralizedDema>(n, a);
}

}  // namespace zorvik

ZORVIK_REGISTER("GeneralizedDema", build_generalized_dema);
