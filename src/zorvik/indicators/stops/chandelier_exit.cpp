/*
 * Hangs two stops from the extremes of one window, using a single average-true-range distance for
 * both. No side is tracked and neither stop is ratcheted, so each can move either way as the
 * window slides or the distance changes.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/atr_distance.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct ChandelierExit {
    static constexpr Facts facts{
        .computes = "Chandelier exit: a multiple of the average true range below the highest high (long stop) and "
                    "above the lowest low (short stop) of the last `period` valid bars.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length and bars in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "stop distance in average true ranges, > 0"}},
        .outputs = {"long_stop", "short_stop"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<ChandelierExit, IndicatorError> create(const Args& a) {
        // A failure from this create returns at once, before the windows are sized from the same
        // period.
        ZV_TRY(AtrDistance d, AtrDistance::create(a.n(0), a.f(1)));
        auto len = static_cast<std::size_t>(a.n(0));
        return ChandelierExit{d, MonotonicWindow<GreaterKeepsOldest>(len), MonotonicWindow<LessKeepsOldest>(len)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto distance = atr.update(b);  // the windows move whether or not it is ready
        highs.push(b.high);
        lows.push(b.low);
        if (!highs.full() || !distance) return std::nullopt;
        // The stops are independent and may pass each other: a highest high of 110 and lowest low
        // of 100 give 104 and 106 at distance 6, but 106 and 104 at distance 4.
        double long_stop = highs.value() - *distance;
        out.set<0>(long_stop);
        out.set<1>(lows.value() + *distance);
        return long_stop;
    }
    uint64_t warmup() const { return atr.period(); }

    AtrDistance atr;
    MonotonicWindow<GreaterKeepsOldest> highs;
    MonotonicWindow<LessKeepsOldest> lows;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ChandelierExit);
