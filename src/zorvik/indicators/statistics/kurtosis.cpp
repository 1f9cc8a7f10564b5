/*
 * Delegates the rolling sums and the final formula to the moments object, adding the period limits
 * and withholding output until the window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"

namespace zorvik::types {

struct Kurtosis {
    static constexpr Facts facts{
        .computes = "Rolling population excess kurtosis of the close; 0.0 for a flat window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 4 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<Kurtosis, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        // Zero also falls under this test, so it gets the same message as 1 to 3.
        if (n < 4) return Err<IndicatorError>{invalid_period("kurtosis needs period >= 4")};
        if (n > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        // The flag is true here, where excess kurtosis is read; CoefficientOfVariation passes
        // false and reads variance and mean.
        return Kurtosis{RollingMoments(static_cast<std::size_t>(a.n(0)), true), a.n(0)};
    }
    std::optional<double> step(double close) {
        m.push(close);
        if (!m.full()) return std::nullopt;
        return m.excess_kurtosis();
    }
    uint64_t warmup() const { return period; }

    RollingMoments m;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kurtosis);
