// McGinley dynamic: an average whose speed follows the ratio of the close to
// the average, seeded like the smoothed moving average.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/smma.h"

namespace zorvik {
namespace {

class McGinleyDynamic final : public StreamingIndicator {
public:
    explicit McGinleyDynamic(SmmaState s) : s_(s) {}

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double close = *c;
        if (!s_.value()) {
            if (!s_.take_seed(close)) return std::nullopt;
            return s_.value();
        }
        double last = *s_.value();
        // Not defined for non-positive prices: the last value repeats.
        if (!(close > 0.0) || !(last > 0.0)) return last;
        double r = close / last;
        double v = last + (close - last) / (((r * r) * (r * r)) * (s_.period_f() * 0.6));
        // On a steep drop the correction overshoots the close, past zero, or
        // to -infinity when r^4 underflows; the average then restarts from
        // the close so that it stays positive, finite and moving.
        if (!std::isfinite(v) || !(v > 0.0)) v = close;
        s_.set_value(v);
        return v;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(s_.period()); }

private:
    SmmaState s_;
};

}  // namespace

BuildResult build_mc_ginley_dynamic(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    auto s = SmmaState::create(period);
    if (!s) return p.fail(s.error());
    return make_indicator<McGinleyDynamic>(*s);
}

}  // namespace zorvik

ZORVIK_REGISTER("McGinleyDynamic", build_mc_ginley_dynamic);
