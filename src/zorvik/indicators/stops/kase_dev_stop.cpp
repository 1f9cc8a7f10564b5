/*
 * Turns the spread of recent two-bar ranges into a stop distance and trails it behind the furthest
 * price of the trend. Ranges are gathered until their window is full; then the first bar opens a
 * long side. After that, each bar updates the extreme, tightens the stop and finally tests the
 * close, which may turn the side.
 */
#include <algorithm>
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"
#include "zorvik/windows/shifted_moments.h"

namespace zorvik::types {

struct KaseDevStop {
    static constexpr Facts facts{
        .computes = "Kase DevStop: the mean plus k sample standard deviations of the two-bar range, placed behind "
                    "the trend's extreme and ratcheted with it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "two-bar ranges in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "standard deviations added to the mean range, > 0"}},
        .outputs = {"value", "direction"},
        .first = "at the (period + 1)-th valid bar",
    };

    static Result<KaseDevStop, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        // A sample variance divides by n - 1, so one range would not be enough.
        if (period < 2) return Err<IndicatorError>{invalid_period("Kase DevStop period must be >= 2")};
        if (period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return KaseDevStop{ShiftedMoments(static_cast<std::size_t>(period)), period, a.f(1)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        if (!prev) {
            prev = b;
            return std::nullopt;
        }
        // Spans both bars: a bar from 10 to 12 followed by one from 11 to 15 gives 5.
        double range = std::max(b.high, prev->high) - std::min(b.low, prev->low);
        prev = b;
        ranges.push(range);
        if (!ranges.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        double variance = ranges.sample_variance_unclamped();
        // Rounding can leave a tiny negative variance, whose square root would be NaN.
        if (variance < 0.0) variance = 0.0;
        // The sum is held relative to a shift, which must be added back to get the mean; a shift
        // of 5 and a sum of 3 over 3 ranges give 6.
        const double distance = (ranges.shift() + ranges.sum() / n) + multiplier * std::sqrt(variance);
        if (direction == 0.0) {
            direction = 1.0;
            extreme = b.high;
            stop = b.high - distance;
        } else if (direction > 0.0) {
            extreme = std::max(extreme, b.high);
            // The max stops a growing distance from loosening the stop: with the extreme at 120, a
            // distance of 8 gives 112, and a later 10 would give 110 but 112 stays.
            stop = std::max(stop, extreme - distance);
            // The test uses the stop just raised, so a bar with a high far above its close can
            // turn the side by itself.
            if (b.close < stop) {
                direction = -1.0;
                // The extreme restarts from this bar, as the old trend's high means nothing to a
                // short side.
                extreme = b.low;
                stop = b.low + distance;
            }
        } else {
            extreme = std::min(extreme, b.low);
            stop = std::min(stop, distance + extreme);
            if (b.close > stop) {
                direction = 1.0;
                extreme = b.high;
                stop = b.high - distance;
            }
        }
        return publish_stop(out, stop, direction);
    }
    uint64_t warmup() const { return period + 1; }

    ShiftedMoments ranges;
    uint64_t period;
    double multiplier;
    std::optional<CheckedCandle> prev = std::nullopt;
    double direction = 0.0;
    double extreme = 0.0;
    double stop = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(KaseDevStop);
