// Fractal adaptive moving average: the smoothing factor follows the fractal
// dimension estimated from the ranges of the window and its two halves.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"
#include "zorvik/math/float_bounds.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

class Frama final : public StreamingIndicator {
public:
    explicit Frama(uint64_t period)
        : newer_(static_cast<std::size_t>(period / 2)),
          older_ext_(static_cast<std::size_t>(period / 2)),
          newer_ext_(static_cast<std::size_t>(period / 2)),
          period_(period),
          period_f_(static_cast<double>(period)),
          half_f_(static_cast<double>(period / 2)) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        // The window is split into its older and newer halves; a close
        // leaving the newer half enters the older one.
        if (auto moved = newer_.push(x)) older_ext_.push(*moved);
        newer_ext_.push(x);
        if (!older_ext_.full()) return std::nullopt;

        double hi1 = older_ext_.highest(), lo1 = older_ext_.lowest();
        double hi2 = newer_ext_.highest(), lo2 = newer_ext_.lowest();
        double hi = hi1 > hi2 ? hi1 : hi2;
        double lo = lo1 < lo2 ? lo1 : lo2;
        double whole = (hi - lo) / period_f_;
        double first = (hi1 - lo1) / half_f_;
        double second = (hi2 - lo2) / half_f_;

        double alpha = 0.01;
        if (whole > 0.0 && first > 0.0 && second > 0.0) {
            double t = (std::log(first + second) - std::log(whole)) / 0.6931471805599453;
            alpha = at_most(at_least(std::exp((t - 1.0) * -4.6), 0.01), 1.0);
        }
        double prev = last_ ? *last_ : x;
        double v = x * alpha + (1.0 - alpha) * prev;
        if (!std::isfinite(v)) return std::nullopt;
        last_ = v;
        return v;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    std::optional<double> last_;
    Ring<double> newer_;
    WindowExtremes older_ext_;
    WindowExtremes newer_ext_;
    uint64_t period_;
    double period_f_;
    double half_f_;
};

}  // namespace

BuildResult build_frama(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    if (period == 1) return p.fail(invalid_period("FRAMA period must be at least 2"));
    if (period % 2 != 0) return p.fail(invalid_period("FRAMA period must be even"));
    return make_indicator<Frama>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Frama", build_frama);
