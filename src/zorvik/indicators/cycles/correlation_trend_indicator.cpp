// "CorrelationTrendIndicator": the correlation of the close window with a
// rising straight line.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"
#include "zorvik/math/float_bounds.h"

namespace zorvik {
namespace {

class CorrelationTrendIndicator final : public StreamingIndicator {
public:
    explicit CorrelationTrendIndicator(uint64_t period)
        : window_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        window_.push(*x);
        if (!window_.full()) return std::nullopt;
        double n = static_cast<double>(period_);
        double sum = -0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) sum += window_[i];
        double mean = sum / n;
        double sd = 0.0;
        double sdd = 0.0;
        double sdi = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            double d = window_[i] - mean;
            sd += d;
            sdd += d * d;
            sdi += d * static_cast<double>(i);
        }
        double a = (n + (-1.0)) * n;
        double sx = a * 0.5;
        double q = ((((a * ((n + n) + (-1.0))) / 6.0) * n) - sx * sx) * (sdd * n - sd * sd);
        if (std::isnan(q)) return std::nullopt;  // sums beyond the range of a double
        // q is a product of two variances. A flat window whose mean is off by
        // rounding can leave the second a hair below zero: no spread, no trend.
        if (!(q > 0.0)) return 0.0;
        double value = (sdi * n - sx * sd) / std::sqrt(q);
        if (std::isnan(value)) return std::nullopt;
        return at_most(at_least(value, -1.0), 1.0);
    }

    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    Ring<double> window_;
    uint64_t period_;
};

}  // namespace

BuildResult build_correlation_trend_indicator(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    if (period < 2) return p.fail(invalid_period("CTI needs period >= 2"));
    if (period > MAX_PERIOD) return p.fail(invalid_period(kMaxPeriodMessage));
    return make_indicator<CorrelationTrendIndicator>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("CorrelationTrendIndicator", build_correlation_trend_indicator);
