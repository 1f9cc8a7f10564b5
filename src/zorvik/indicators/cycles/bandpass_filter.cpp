// "BandpassFilter": the two-pole band-pass of the close around a period.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/bandpass.h"
#include "zorvik/math/finite_commit.h"

namespace zorvik {
namespace {

class BandpassFilter final : public StreamingIndicator {
public:
    explicit BandpassFilter(const BandpassStep& step) : bp_(step) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(bp_, [&](BandpassStep& s) { return s.step(*x); });
    }

private:
    BandpassStep bp_;
};

}  // namespace

BuildResult build_bandpass_filter(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(double bandwidth, p.f64(1));
    if (auto e = check_period(period)) return p.fail(*e);
    if (!(bandwidth > 0.0 && bandwidth < 1.0))
        return p.fail(invalid_parameter("bandpass bandwidth must be in (0, 1)"));
    double n = static_cast<double>(period);
    double beta = std::cos(6.283185307179586 / n);
    double g = 1.0 / std::cos((bandwidth * 12.566370614359172) / n);
    BandpassStep step(beta, g);
    // A bandwidth angle past a quarter turn puts a pole outside the unit
    // circle: the output would grow to infinity within a few hundred closes.
    if (!step.stable())
        return p.fail(invalid_parameter("bandpass period and bandwidth give an unstable filter"));
    return make_indicator<BandpassFilter>(step);
}

}  // namespace zorvik

ZORVIK_REGISTER("BandpassFilter", build_bandpass_filter);
