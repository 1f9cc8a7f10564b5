// "HighpassFilter": the two-pole high-pass of the close.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/highpass.h"

namespace zorvik {
namespace {

// Holds the filter state in hp_ and passes it through step_or_restart, which watches over the
// result of the high-pass.
class HighpassFilter final : public StreamingIndicator {
public:
    explicit HighpassFilter(uint64_t period) : hp_(period) {}

    std::optional<double> update(const StepInput& in) override {
        // A step without a usable close returns before hp_ is touched, so the filter resumes from
        // its earlier state.
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(hp_, [&](HighpassStep& s) { return s.step(*x); });
    }

private:
    HighpassStep hp_;
};

}  // namespace

BuildResult build_highpass_filter(const Params& p) {
    // A parameter that cannot be read ends the build here, before the high-pass's own lower bound
    // is checked.
    ZV_TRY(uint64_t period, p.period(0));
    if (auto e = check_highpass_period(period, "highpass period must be at least 2")) return p.fail(*e);
    return make_indicator<HighpassFilter>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("HighpassFilter", build_highpass_filter);
