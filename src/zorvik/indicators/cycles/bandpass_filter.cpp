#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/bandpass.h"

namespace zorvik::types {

struct BandpassFilter {
    static constexpr Facts facts{
        .computes = "The two-pole band-pass of the close around a period.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "centre period in bars, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "bandwidth",
                    "relative width of the band, in (0, 1); refused when period and bandwidth give an unstable "
                    "filter (a bandwidth above about period / 8)"}},
        .first = "at the first close",
    };

    static Result<BandpassFilter, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        double bandwidth = a.f(1);
        if (!(bandwidth > 0.0 && bandwidth < 1.0))
            return Err<IndicatorError>{invalid_parameter("bandpass bandwidth must be in (0, 1)")};
        double n = static_cast<double>(a.n(0));
        double beta = std::cos(kTwoPi / n);
        double g = 1.0 / std::cos((bandwidth * kFourPi) / n);
        BandpassStep step(beta, g);
        // A bandwidth angle past a quarter turn puts a pole outside the unit
        // circle: the output would grow to infinity within a few hundred closes.
        if (!step.stable())
            return Err<IndicatorError>{invalid_parameter("bandpass period and bandwidth give an unstable filter")};
        return BandpassFilter{step};
    }
    std::optional<double> step(double x) {
        return step_or_restart(bp, [&](BandpassStep& s) { return s.step(x); });
    }

    BandpassStep bp;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BandpassFilter);
