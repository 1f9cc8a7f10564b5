/*
 * Keeps the last typical prices in a ring and measures how far the newest one lies from an
 * adaptive mean, scaled by the window's mean absolute deviation. The mean starts as the plain
 * average of the first full window. After that it moves by a factor taken from the efficiency
 * ratio, so it depends on older bars too.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/efficiency.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct AdaptiveCci {
    static constexpr Facts facts{
        .computes = "CCI around an efficiency-ratio adaptive mean of the typical price.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 2 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<AdaptiveCci, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // With a single price in the window there are no steps between neighbours to sum as noise.
        if (a.n(0) == 1) return Err<IndicatorError>{invalid_period("adaptive CCI needs period >= 2")};
        return AdaptiveCci{std::nullopt, std::nullopt, Ring<double>(static_cast<std::size_t>(a.n(0)))};
    }
    // The noise sum and the mean deviation are taken over the whole window,
    // oldest to newest, on every step.
    std::optional<double> step(const CheckedCandle& bar) {
        double tp = ((bar.high + bar.low) + bar.close) / 3.0;
        typicals.push(tp);
        if (!typicals.full()) return std::nullopt;
        const double n = static_cast<double>(typicals.length());
        double oldest = typicals.front();
        double noise = 0.0;
        for (std::size_t i = 1; i < typicals.size(); ++i) noise += std::fabs(typicals[i] - typicals[i - 1]);
        double sc = kFlatEfficiencySmoothing;
        // Zero noise means no price in the window moved, so the flat factor stands and 0 / 0 is
        // avoided.
        if (noise > 0.0) {
            double er = std::fabs(tp - oldest) / noise;
            if (er > 1.0) er = 1.0;
            sc = efficiency_smoothing(er);
        }
        if (mean) {
            *mean = *mean + sc * (tp - *mean);
        } else {
            // Negative zero is the exact identity of addition, so the sum keeps even the sign of a
            // zero.
            double s = -0.0;
            for (std::size_t i = 0; i < typicals.size(); ++i) s += typicals[i];
            mean = s / n;
        }
        double dev = -0.0;
        for (std::size_t i = 0; i < typicals.size(); ++i) dev += std::fabs(typicals[i] - *mean);
        double md = dev / n;
        // For period 2 and first typical prices 10 and 13, the mean is 11.5 and md is 1.5, giving
        // 1.5 / 0.0225, about 66.7.
        last = md > 0.0 ? (tp - *mean) / (md * 0.015) : 0.0;
        return last;
    }
    uint64_t warmup() const { return typicals.length(); }

    std::optional<double> mean;
    std::optional<double> last;
    Ring<double> typicals;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdaptiveCci);
