// Holt-Winters double exponential smoothing of level and trend; the value is
// the one-step forecast level + trend.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"

namespace zorvik {
namespace {

class HoltWinters final : public StreamingIndicator {
public:
    HoltWinters(double alpha, double beta) : alpha_(alpha), beta_(beta) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        if (!has_level_ && !first_) {
            first_ = x;
            return std::nullopt;
        }
        double level;
        double trend;
        if (!has_level_) {
            trend = x - *first_;
            level = x;
        } else {
            level = x * alpha_ + (level_ + trend_) * (1.0 - alpha_);
            trend = trend_ * (1.0 - beta_) + beta_ * (level - level_);
        }
        double forecast = level + trend;
        // Closes near the largest double can overflow the recursion; such a
        // step is refused rather than leaving infinity or NaN in the state.
        if (!std::isfinite(forecast) || !std::isfinite(level) || !std::isfinite(trend)) return std::nullopt;
        level_ = level;
        trend_ = trend;
        has_level_ = true;
        return forecast;
    }
    std::size_t warmup_period() const override { return 2; }

private:
    double level_ = 0.0;
    double trend_ = 0.0;
    bool has_level_ = false;
    std::optional<double> first_;
    double alpha_;
    double beta_;
};

}  // namespace

BuildResult build_holt_winters(const Params& p) {
    ZV_TRY(double alpha, p.f64(0));
    ZV_TRY(double beta, p.f64(1));
    if (!(alpha > 0.0 && alpha <= 1.0)) return p.fail(invalid_period("HoltWinters alpha must be in (0.0, 1.0]"));
    if (!(beta > 0.0 && beta <= 1.0)) return p.fail(invalid_period("HoltWinters beta must be in (0.0, 1.0]"));
    return make_indicator<HoltWinters>(alpha, beta);
}

}  // namespace zorvik

ZORVIK_REGISTER("HoltWinters", build_holt_winters);
