/*
 * Adapts FlexStep to the streaming interface, one close per bar, and builds it from a checked
 * period.
 */
#include "zorvik/steps/flex.h"

#include "zorvik/candle.h"

namespace zorvik {
namespace {

class FlexIndicator final : public StreamingIndicator {
public:
    FlexIndicator(FlexStep::Kind kind, uint64_t period) : flex_(kind, period) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        // Returns before flex_ is touched, so a skipped bar leaves its smoother, window and mean
        // square as they were.
        if (!x) return std::nullopt;
        return flex_.step(*x);
    }

    std::size_t warmup_period() const override { return flex_.warmup(); }

private:
    FlexStep flex_;
};

}  // namespace

BuildResult build_flex_indicator(const Params& p, FlexStep::Kind kind) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    // Must precede construction: FlexStep divides by the period without checking it.
    if (auto e = check_period(period)) return p.fail(*e);
    return make_indicator<FlexIndicator>(kind, period);
}

}  // namespace zorvik
