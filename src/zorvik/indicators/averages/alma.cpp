// "Alma": moving average with Gaussian weights centred at an offset within
// the window.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/weighted_window.h"

namespace zorvik {
namespace {

// Raw (unnormalised) Gaussian weights of the window positions.
struct AlmaShape {
    double m;      // centre: offset * (period - 1)
    double denom;  // s * (s + s) with s = period / sigma

    double raw(double position) const {
        double d = position - m;
        return std::exp(-(d * d) / denom);
    }
};

class Alma final : public StreamingIndicator {
public:
    Alma(uint64_t period, AlmaShape shape) : window_(static_cast<std::size_t>(period)), period_(period), shape_(shape) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        auto raw = [this](std::size_t i) { return shape_.raw(static_cast<double>(i)); };
        const bool table_was_complete = window_.weights_complete();
        const bool full = window_.push(*close, raw);
        // The weights are normalised once, when the last raw weight is known.
        if (!table_was_complete && window_.weights_complete()) window_.normalize_weights();
        if (!full) return std::nullopt;
        last_ = window_.weighted_sum(0.0);
        return last_;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    std::optional<double> last_;
    WeightedWindow window_;
    uint64_t period_;
    AlmaShape shape_;
};

}  // namespace

BuildResult build_alma(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(double offset, p.f64(1));
    ZV_TRY(double sigma, p.f64(2));
    if (auto e = check_period(period)) return p.fail(*e);
    if (!(offset >= 0.0 && offset <= 1.0))
        return p.fail(invalid_period("ALMA offset must be a finite value in [0, 1]"));
    if (!(sigma > 0.0)) return p.fail(invalid_period("ALMA sigma must be a finite positive value"));
    const double n = static_cast<double>(period);
    const double s = n / sigma;
    AlmaShape shape{offset * (n - 1.0), s * (s + s)};
    // The largest weight sits at the position nearest the centre; when even
    // that one underflows to zero (a very large sigma) every weight would be
    // divided by a zero sum.
    if (!(shape.raw(std::floor(shape.m)) > 0.0) && !(shape.raw(std::ceil(shape.m)) > 0.0))
        return p.fail(invalid_period("ALMA sigma is too large for this period and offset: every weight is zero"));
    return make_indicator<Alma>(period, shape);
}

}  // namespace zorvik

ZORVIK_REGISTER("Alma", build_alma);
