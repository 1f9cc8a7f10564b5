// Holt-Winters double exponential smoothing of level and trend; the value is
// the one-step forecast level + trend.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"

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
        // Closes near the largest double can overflow the recursion; such a
        // step is refused rather than leaving infinity or NaN in the state.
        auto v = commit_if_finite(lt_, [&](LevelTrend& s) {
            if (!has_level_) {
                s.trend = x - *first_;
                s.level = x;
            } else {
                double level = x * alpha_ + (s.level + s.trend) * (1.0 - alpha_);
                s.trend = s.trend * (1.0 - beta_) + beta_ * (level - s.level);
                s.level = level;
            }
            return s.level + s.trend;
        });
        if (v) has_level_ = true;
        return v;
    }
    std::size_t warmup_period() const override { return 2; }

private:
    struct LevelTrend {
        double level = 0.0;
        double trend = 0.0;
    };

    LevelTrend lt_;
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
