// "Evwma": elastic volume-weighted average, a recursive average whose step is
// the bar's share of the volume of the last `period` bars.
#include <cmath>
#include <limits>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {
namespace {

class Evwma final : public StreamingIndicator {
public:
    // The volume sum is a plain running sum for the whole life of the object.
    explicit Evwma(uint64_t period)
        : volumes_(static_cast<std::size_t>(period), std::numeric_limits<uint64_t>::max()), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        const double p = bar->close;
        const double v = bar->volume;
        // The volume sum once this bar is in, formed as the push below forms it.
        const double total =
            volumes_.full() ? v + (volumes_.sum() - volumes_.window().front()) : v + volumes_.sum();
        std::optional<double> value;
        if (volumes_.size() + 1 >= volumes_.length()) {
            // A window without volume repeats the last value (or starts at the close).
            const double prev = last_.value_or(p);
            value = total > 0.0 ? (p * v + (total - v) * prev) / total : prev;
        }
        // A volume sum or a product beyond the largest double would stay in the
        // plain running sum, or in the recursion, for good: such a bar is refused.
        if (!std::isfinite(total) || (value && !std::isfinite(*value))) return std::nullopt;
        volumes_.push(v);
        if (value) last_ = value;
        return value;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    std::optional<double> last_;
    RollingSum volumes_;
    uint64_t period_;
};

}  // namespace

BuildResult build_evwma(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<Evwma>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Evwma", build_evwma);
