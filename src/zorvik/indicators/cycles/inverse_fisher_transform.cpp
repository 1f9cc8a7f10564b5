// "InverseFisherTransform": tanh of the scaled close.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"

namespace zorvik {
namespace {

class InverseFisherTransform final : public StreamingIndicator {
public:
    explicit InverseFisherTransform(double scale) : scale_(scale) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return std::tanh(*x * scale_);
    }

private:
    double scale_;
};

}  // namespace

BuildResult build_inverse_fisher_transform(const Params& p) {
    ZV_TRY(double scale, p.f64(0));
    if (!(scale > 0.0 && std::isfinite(scale)))
        return p.fail(invalid_period("scale must be a positive finite number"));
    return make_indicator<InverseFisherTransform>(scale);
}

}  // namespace zorvik

ZORVIK_REGISTER("InverseFisherTransform", build_inverse_fisher_transform);
