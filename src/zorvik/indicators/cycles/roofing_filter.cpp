// "RoofingFilter": a one-pole high-pass of the close, then a super smoother.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/roofing.h"

namespace zorvik {
namespace {

class RoofingFilter final : public StreamingIndicator {
public:
    explicit RoofingFilter(const RoofingStep& step) : roof_(step) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return roof_.step(*x);
    }

private:
    RoofingStep roof_;
};

}  // namespace

BuildResult build_roofing_filter(const Params& p) {
    ZV_TRY(uint64_t lp_period, p.positive_int(0));
    ZV_TRY(uint64_t hp_period, p.positive_int(1));
    auto roof = RoofingStep::create(lp_period, hp_period);
    if (!roof) return p.fail(roof.error());
    return make_indicator<RoofingFilter>(*roof);
}

}  // namespace zorvik

ZORVIK_REGISTER("RoofingFilter", build_roofing_filter);
