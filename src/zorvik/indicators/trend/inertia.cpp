// "Inertia": least-squares smoothing of the relative volatility index.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/linreg.h"
#include "zorvik/steps/rvi_volatility.h"

namespace zorvik {
namespace {

class Inertia final : public StreamingIndicator {
public:
    Inertia(uint64_t rvi_period, uint64_t regression_period)
        : rvi_(rvi_period), line_(regression_period), rvi_period_(rvi_period), regression_period_(regression_period) {}

    std::optional<double> update(const StepInput& in) override {
        auto bar = CheckedCandle::validate(*in.candle);
        if (!bar) return std::nullopt;
        auto rvi = rvi_.update(bar->close);
        if (!rvi) return std::nullopt;
        return line_.update(*rvi);
    }
    std::size_t warmup_period() const override {
        return static_cast<std::size_t>(2 * rvi_period_ + regression_period_ - 2);
    }

private:
    RviState rvi_;
    LinRegState line_;
    uint64_t rvi_period_;
    uint64_t regression_period_;
};

}  // namespace

BuildResult build_inertia(const Params& p) {
    ZV_TRY(uint64_t rvi_period, p.positive_int(0));
    ZV_TRY(uint64_t regression_period, p.positive_int(1));
    if (rvi_period == 0 || regression_period == 0) return p.fail(zero_period());
    if (auto e = RviState::check(rvi_period)) return p.fail(*e);
    if (auto e = LinRegState::check(regression_period, "linear regression needs period >= 2")) return p.fail(*e);
    return make_indicator<Inertia>(rvi_period, regression_period);
}

}  // namespace zorvik

ZORVIK_REGISTER("Inertia", build_inertia);
