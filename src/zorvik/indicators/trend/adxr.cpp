// Average directional movement rating: midpoint of the current ADX and the
// ADX of n - 1 valid bars earlier.
#include <optional>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"
#include "zorvik/steps/directional.h"

namespace zorvik {
namespace {

class Adxr final : public StreamingIndicator {
public:
    explicit Adxr(uint64_t n) : core_(n), history_(static_cast<std::size_t>(n)), period_(n) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        auto v = core_.update(*bar);
        if (!v) return std::nullopt;
        history_.push(v->adx);
        if (!history_.full()) return std::nullopt;
        double adxr = overflow_safe_midpoint(v->adx, history_.front());
        last_ = adxr;
        return adxr;
    }
    std::size_t warmup_period() const override { return 3 * period_ - 1; }

private:
    AdxCore core_;
    std::optional<double> last_;
    Ring<double> history_;
    uint64_t period_;
};

}  // namespace

BuildResult build_adxr(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<Adxr>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Adxr", build_adxr);
