// Kaufman adaptive moving average: the smoothing constant moves between a
// fast and a slow one with the efficiency ratio of the last `period` changes.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"

namespace zorvik {
namespace {

class Kama final : public StreamingIndicator {
public:
    Kama(uint64_t period, uint64_t fast, uint64_t slow)
        : window_(static_cast<std::size_t>(period) + 1),
          period_(period),
          fast_sc_(2.0 / (static_cast<double>(fast) + 1.0)),
          slow_sc_(2.0 / (static_cast<double>(slow) + 1.0)) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        window_.push(x);
        if (!window_.full()) return std::nullopt;
        double oldest = window_.front();
        double change = std::fabs(x - oldest);
        // The path length is summed afresh, oldest pair first, so the value
        // carries no drift from values that have left the window.
        double volatility = -0.0;
        for (std::size_t i = 0; i + 1 < window_.size(); ++i) volatility += std::fabs(window_[i + 1] - window_[i]);
        double er = volatility != 0.0 ? change / volatility : 0.0;
        double sc = slow_sc_ + er * (fast_sc_ - slow_sc_);
        double prev = last_ ? *last_ : oldest;
        double v = prev + (sc * sc) * (x - prev);
        // A value that overflows is not kept: it would end every later one.
        if (!std::isfinite(v)) return std::nullopt;
        last_ = v;
        return v;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_) + 1; }

private:
    std::optional<double> last_;
    Ring<double> window_;
    uint64_t period_;
    double fast_sc_;
    double slow_sc_;
};

}  // namespace

BuildResult build_kama(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(uint64_t fast, p.positive_int(1));
    ZV_TRY(uint64_t slow, p.positive_int(2));
    if (period == 0 || fast == 0 || slow == 0) return p.fail(zero_period());
    if (fast >= slow) return p.fail(invalid_period("KAMA fast period must be strictly less than slow"));
    // The window holds period + 1 closes.
    if (period > MAX_PERIOD) return p.fail(invalid_period(kMaxPeriodMessage));
    return make_indicator<Kama>(period, fast, slow);
}

}  // namespace zorvik

ZORVIK_REGISTER("Kama", build_kama);
