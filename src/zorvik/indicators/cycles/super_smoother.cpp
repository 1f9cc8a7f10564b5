// "SuperSmoother": the two-pole super smoother of the close.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/super_smoother.h"

namespace zorvik {
namespace {

class SuperSmoother final : public StreamingIndicator {
public:
    explicit SuperSmoother(uint64_t period) : smoother_(SuperSmootherStep::of_period(static_cast<double>(period))) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(smoother_, [&](SuperSmootherStep& s) { return s.step(*x); });
    }

private:
    SuperSmootherStep smoother_;
};

}  // namespace

BuildResult build_super_smoother(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<SuperSmoother>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("SuperSmoother", build_super_smoother);
