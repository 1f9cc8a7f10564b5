/*
 * Flags closes whose log return is unusually far from the recent mean. The first returns only fill
 * moments; from then on step judges each return against the window and afterwards pushes it, so a
 * jump cannot widen the band it is tested against. It does count in the band for later returns.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct JumpIndicator {
    static constexpr Facts facts{
        .computes = "Jump indicator: +1 or -1 when the new log return leaves the band of the previous `period` "
                    "returns' mean plus or minus threshold standard deviations, else 0.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "previous log returns the new one is tested against, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "threshold", "band half-width in sample standard deviations, > 0"}},
        .first = "at the (period + 2)-th positive close",
    };

    static Result<JumpIndicator, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        if (n < 2) return Err<IndicatorError>{invalid_period("jump indicator needs period >= 2")};
        if (n > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (!(a.f(1) > 0.0))
            return Err<IndicatorError>{invalid_parameter("jump indicator threshold must be finite and positive")};
        return JumpIndicator{RollingMoments(static_cast<std::size_t>(n)), a.f(1), n};
    }

    // The return is tested against the full window before it enters it (the
    // moments re-base every `period` returns from the first, as every
    // rolling moment does).
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        // While the window is filling, the return is stored without being judged.
        if (!moments.full()) {
            moments.push(*r);
            return std::nullopt;
        }
        double signal = 0.0;
        double variance = moments.sample_variance();
        // A window of identical returns has no spread to measure against, so the signal stays 0,
        // even if the new return differs.
        if (variance != 0.0) {
            // The first moment is held relative to a shift, which must be added back to get the
            // true mean.
            double mean = moments.shift() + moments.m1();
            double sd = std::sqrt(variance);
            double dev = *r - mean;
            // With mean 0.001, deviation 0.01 and threshold 3, a return of 0.035 lies 0.034 above
            // the mean, beyond 0.03, and signals +1.
            if (dev > sd * threshold) signal = 1.0;
            else if (dev < -(threshold * sd)) signal = -1.0;
        }
        moments.push(*r);
        return signal;
    }
    // The window needs period + 1 closes, and the tested return needs one more.
    uint64_t warmup() const { return period + 2; }

    RollingMoments moments;
    double threshold;
    uint64_t period;
    LogReturns returns{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(JumpIndicator);
