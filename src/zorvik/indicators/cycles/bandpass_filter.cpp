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
                    "relative width of the band, in (0, 1); cos(4 pi bandwidth / period) >= 0 or "
                    "cos(4 pi bandwidth / period) = -1 (other pairs give an unstable filter and are refused: "
                    "from period 8 on every bandwidth passes, periods 4 to 7 take up to period / 8, period 3 up "
                    "to 0.375 and 0.75, period 2 up to 0.25, 0.5 and above 0.75, period 1 up to 0.125, 0.25, "
                    "above 0.375 up to 0.625, 0.75 and above 0.875); the cosine is taken in double precision, so "
                    "a pair whose cosine rounds to -1.0 passes (1 with 0.2500000005, 2 with 0.5000000011, 4 with "
                    "0.9999999999) and one whose cosine rounds to just below 0 is refused (1 with 0.375)"}},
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
        // A bandwidth angle with a negative cosine (past a quarter turn and
        // short of three quarters, or the same a whole turn on, which periods
        // below 4 reach) puts a pole outside the unit circle: the output would grow to
        // infinity within a few hundred closes. A cosine of exactly -1 gives
        // alpha -1, poles on the circle, and is kept.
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
