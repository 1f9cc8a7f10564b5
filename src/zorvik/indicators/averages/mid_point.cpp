// "MidPoint": midpoint of the highest and lowest of the last `period` closes.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

class MidPoint final : public StreamingIndicator {
public:
    explicit MidPoint(uint64_t period) : extremes_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        extremes_.push(*close);
        if (!extremes_.full()) return std::nullopt;
        return overflow_safe_midpoint(extremes_.highest(), extremes_.lowest());
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    WindowExtremes extremes_;
    uint64_t period_;
};

}  // namespace

BuildResult build_mid_point(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<MidPoint>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("MidPoint", build_mid_point);
