// "CenterOfGravity": the balance point of the close window, weights rising
// from the newest value to the oldest.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"

namespace zorvik {
namespace {

class CenterOfGravity final : public StreamingIndicator {
public:
    explicit CenterOfGravity(uint64_t period) : window_(static_cast<std::size_t>(period)), period_(period) {}

    // The weighted sum is taken over the whole window on every step, newest
    // first, so every value is exact for its window and no drift builds up.
    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        window_.push(*x);
        if (!window_.full()) return std::nullopt;
        double num = 0.0;
        double den = 0.0;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            double v = window_.from_back(i);
            num += static_cast<double>(i + 1) * v;
            den += v;
        }
        if (std::fabs(den) <= 2.220446049250313e-16) return 0.0;
        double value = (static_cast<double>(period_) + 1.0) * 0.5 - num / den;
        // Only sums beyond the range of a double get here.
        if (!std::isfinite(value)) return std::nullopt;
        return value;
    }

    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    Ring<double> window_;
    uint64_t period_;
};

}  // namespace

BuildResult build_center_of_gravity(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<CenterOfGravity>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("CenterOfGravity", build_center_of_gravity);
