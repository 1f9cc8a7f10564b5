/*
 * Trails the close by an average-true-range distance, with no stored side. The side is worked out
 * on each bar from where the current and previous closes lie against the previous stop. Both
 * values are therefore carried from one ready bar to the next.
 */
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/steps/atr_distance.h"

namespace zorvik::types {

struct AtrTrailingStop {
    static constexpr Facts facts{
        .computes = "ATR trailing stop: a stop a multiple of the average true range from the close that ratchets "
                    "with the trend and jumps to the other side when the close crosses it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AtrTrailingStop, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        return AtrTrailingStop{d, std::nullopt, std::nullopt};
    }
    std::optional<double> step(const CheckedCandle& b) {
        auto distance_now = atr.update(b);
        if (!distance_now) return std::nullopt;
        const double distance = *distance_now;
        double c = b.close;
        double stop;
        // The two are set together below, so this fails only on the first ready bar, which starts
        // with a stop under the close.
        if (prev_stop && prev_close) {
            double ps = *prev_stop;
            if (c > ps) {
                // With the old stop at 100, a close of 103 and distance 4, the candidate is 99:
                // held at 100 if the previous close was above it, taken as 99 after a cross.
                stop = *prev_close > ps ? std::max(c - distance, ps) : c - distance;
            } else {
                // A close equal to the old stop also comes here and gets a stop above it.
                stop = (c < ps && *prev_close < ps) ? std::min(c + distance, ps) : c + distance;
            }
        } else {
            stop = c - distance;
        }
        prev_close = c;
        prev_stop = stop;
        return stop;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
    std::optional<double> prev_close = std::nullopt;
    std::optional<double> prev_stop = std::nullopt;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AtrTrailingStop);
