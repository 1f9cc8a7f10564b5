// "GeometricMa": geometric mean of the last `period` closes, held as a
// running sum of logarithms.
#include <cmath>

#include "zorvik/factory.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {
namespace {

class GeometricMa final : public StreamingIndicator {
public:
    // The log sum is re-summed exactly every `period` accepted closes.
    explicit GeometricMa(uint64_t period)
        : logs_(static_cast<std::size_t>(period), period), period_(period), period_f_(static_cast<double>(period)) {}

    std::optional<double> update(const StepInput& in) override {
        double close = in.candle->close;
        if (!(std::isfinite(close) && close > 0.0)) return std::nullopt;
        logs_.push(std::log(close));
        if (!logs_.full()) return std::nullopt;
        return std::exp(logs_.sum() / period_f_);
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    RollingSum logs_;
    uint64_t period_;
    double period_f_;
};

}  // namespace

BuildResult build_geometric_ma(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<GeometricMa>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("GeometricMa", build_geometric_ma);
