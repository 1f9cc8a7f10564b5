// Variable index dynamic average: an exponential average whose factor is
// scaled by the absolute Chande momentum of the close.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/cmo.h"

namespace zorvik {
namespace {

class Vidya final : public StreamingIndicator {
public:
    Vidya(uint64_t smoothing, uint64_t cmo_period)
        : cmo_(cmo_period), cmo_period_(cmo_period), alpha_(2.0 / (static_cast<double>(smoothing) + 1.0)) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        auto cmo = cmo_.update(x);
        if (!cmo) return std::nullopt;
        double k = (std::fabs(*cmo) / 100.0) * alpha_;
        double prev = last_ ? *last_ : x;
        double v = x * k + (1.0 - k) * prev;
        if (!std::isfinite(v)) return std::nullopt;
        last_ = v;
        return v;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(cmo_period_) + 1; }

private:
    CmoState cmo_;
    std::optional<double> last_;
    uint64_t cmo_period_;
    double alpha_;
};

}  // namespace

BuildResult build_vidya(const Params& p) {
    ZV_TRY(uint64_t smoothing, p.positive_int(0));
    ZV_TRY(uint64_t cmo_period, p.positive_int(1));
    if (smoothing == 0 || cmo_period == 0) return p.fail(zero_period());
    if (cmo_period > MAX_PERIOD) return p.fail(invalid_period(kMaxPeriodMessage));
    return make_indicator<Vidya>(smoothing, cmo_period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Vidya", build_vidya);
